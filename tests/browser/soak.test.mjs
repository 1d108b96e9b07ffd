// Soak run: a long, seeded, randomised session of everything a user can do (real-mouse drags on
// every kind of target, wheels, double-clicks, two-finger pinches, every overlay button, resizes
// across the narrow layout and into portrait, quality changes, victories) with frames stepped in
// between, checked every few actions for page errors, controls outside 0..1, falling counters, a
// bubble pool out of order, props outside the room, and a growing heap. Every action also shows its
// effect or counts as missed: a control turned (held by the rig mid-drag, then `knobsTurned` up), a
// dragged prop moved, a camera orbited, zoomed or reset, a level chosen and stored, a button's panel
// or state changed, the view resized. A target on screen but covered shows no effect, so it counts
// as missed too; the run needs most actions, and every kind of action, to have taken effect. A press
// that reaches the info, mute or "Make a swan" button itself must have that button's own effect (its
// hint opened, the sound muted or unmuted at the output, the menu's towel stack folded).
//
//   node --test tests/browser/soak.test.mjs                                      the planned actions
//   SOAK_SEED=1234 ...                                                            another seed
//   SOAK_ACTIONS=400 ...                                                          a longer plan
//   SOAK_MINUTES=10 ...                       by hand: after the plan, more actions until ten minutes are up
//   SOAK_VERBOSE=1 ...                                                            prints each action with its time
//
// The seed (a fixed one unless SOAK_SEED names another) drives the plan and every choice inside an
// action, and the page's own random source, so a run repeats its actions exactly; what they meet can
// still differ a little, since an orbit's fling follows the real timing of the pointer events. The
// plan holds a fixed number of actions, at least three of every kind, in an order drawn from the seed. Each
// invariant is its own test below, judged over the whole run, so one fault does not hide the others;
// a failure names the seed and the actions that led to it.
import assert from 'node:assert/strict';
import { before, describe, it } from 'node:test';
import { GPU_QUERY, openApp, stepFrames, useBrowser } from './harness.mjs';
import { seededRandom } from '../../scripts/seeded-random.mjs';

const DEFAULT_SEED = 20250101;
const SEED = Number(process.env.SOAK_SEED ?? DEFAULT_SEED);
/** How many actions the plan holds; enough for every kind to come up several times. */
const ACTION_COUNT = Number(process.env.SOAK_ACTIONS ?? 48);
/** Every kind of action runs at least this often in the plan. */
const MIN_PER_KIND = 3;
/**
 * Of all actions, at least this share shows its effect. Which ones find their target depends on the
 * camera, which orbits and flings at the speed of the real pointer events, so it is judged over the
 * whole run; every kind must take effect at least once.
 */
const MIN_EFFECT_SHARE = 0.5;
/** A manual long run: after the plan, more actions until this many minutes have passed since the start. */
const MINUTES = process.env.SOAK_MINUTES === undefined ? 0 : Number(process.env.SOAK_MINUTES);
/** SOAK_VERBOSE=1 prints every action as it ends, with its time. */
const VERBOSE = Boolean(process.env.SOAK_VERBOSE);
const SLOW_STEP_MS = 1000;
/** Every tick is a processed frame under any profile's frame cap (the lowest is 24 per second). */
const STEP = 0.05;
const CHECK_EVERY = 4;
const HEAP_GROWTH_LIMIT = 64 * 1024 * 1024;
/** Geometries and textures may come and go (level of detail, swans) but never pile up. */
const GPU_OBJECT_GROWTH_LIMIT = 40;
const POOL_SIZE = 460;
/** Mirrors ROOM_BOUNDS in the prop placer. */
const ROOM = { minX: -6, maxX: 6, minZ: -6.7, maxZ: 6.7 };
/** A prop's origin never sinks under the floor nor flies off; stacked on a pod it stays well under this. */
const PROP_Y = { min: -0.01, max: 6 };
const CONTROL_FIELDS = ['bubbles', 'heat', 'lights', 'jets', 'drain'];
const LEVELS = ['low', 'medium', 'high', 'uhigh'];
/** A prop counts as moved by a drag beyond this distance, in metres. */
const MOVED = 0.01;
/**
 * Sizes on both sides of the 720 px narrow layout, and two portrait ones. Kept small: the drawing runs
 * on in the GPU process after a step returns, and every input event then waits for it.
 */
const SIZES = [
  { width: 780, height: 480 },
  { width: 740, height: 440 },
  { width: 690, height: 460 },
  { width: 420, height: 640 },
  { width: 480, height: 720 },
  { width: 880, height: 540 },
];
const FIRST_SIZE = SIZES[0];
/** Which of the probe's counts numbers each kind of target. */
const KIND_COUNT = { joystick: 'joysticks', knob: 'knobs', prop: 'items', towel: 'towels', candle: 'candles' };
const LOG_TAIL = 20;

/**
 * Installed in the page once: screen points of the scene's targets for the current camera, and the
 * checkpoint reading. Reading only, nothing here changes the program.
 */
function installProbe() {
  const { app } = window.soakwellTest;
  const camera = app.stage.camera;
  const v = camera.position.clone();
  const toScreen = () => {
    const p = v.project(camera);
    return {
      x: (p.x * 0.5 + 0.5) * window.innerWidth,
      y: (-p.y * 0.5 + 0.5) * window.innerHeight,
      front: p.z < 1,
    };
  };
  const ofObject = (object, lx = 0, ly = 0, lz = 0) => {
    object.updateWorldMatrix(true, false);
    return toScreen(object.localToWorld(v.set(lx, ly, lz)));
  };
  // A press on a folded towel stack opens the swan menu instead of a drag: their holders are no drag targets.
  const towelHolders = new Set(app.mirrorWall.towelStacks.map((stack) => stack.mesh.parent));
  const candleItems = app.candles.candles.map((candle) => app.placer.items.findIndex((item) => item.obj === candle));
  if (candleItems.includes(-1)) throw new Error('a candle is not among the props');
  const shown = (id) => !document.getElementById(id).classList.contains('hidden');
  window.soakProbe = {
    counts: () => ({
      joysticks: app.rig.joysticks.length,
      knobs: app.rig.knobs.length,
      items: app.placer.items.length,
      towels: app.mirrorWall.towelStacks.length,
      candles: app.candles.candles.length,
    }),
    /** Where a target is drawn now; the camera may have moved since the last drawn frame. */
    point(kind, i, r1, r2) {
      camera.updateMatrixWorld();
      switch (kind) {
        case 'joystick': {
          return ofObject(app.rig.joysticks[i].ball);
        }
        case 'knob':
          return ofObject(app.rig.knobs[i].mesh);
        case 'prop': {
          // The middle of the prop's box as it was taken at start-up, from its origin.
          const item = app.placer.items[i];
          item.obj.updateWorldMatrix(true, false);
          item.obj.getWorldPosition(v);
          v.x += (item.offMinX + item.offMaxX) / 2;
          v.y += (item.offMinY + item.offMaxY) / 2;
          v.z += (item.offMinZ + item.offMaxZ) / 2;
          return { ...toScreen(), name: item.obj.name, skip: towelHolders.has(item.obj) };
        }
        case 'candle':
          return ofObject(app.candles.candles[i], 0, 0.12, 0);
        case 'towel':
          return { ...ofObject(app.mirrorWall.towelStacks[i].mesh), skip: app.mirrorWall.towelStacks[i].done };
        case 'mirror':
          return toScreen(v.set((r1 - 0.5) * 3.6, 1.1 + (r2 - 0.5) * 1.6, -6.4));
        case 'floor': {
          // Somewhere on the floor outside the tub: mostly bare, sometimes a puddle or a prop.
          const angle = r1 * Math.PI * 2;
          const rho = 2.6 + r2 * 3;
          return toScreen(v.set(Math.cos(angle) * rho, 0, Math.sin(angle) * rho * 0.9));
        }
        default:
          throw new Error(`no target kind ${kind}`);
      }
    },
    /** What the rig, the placer and the camera hold in the middle of a drag. */
    holding() {
      const { rig, placer, cameraRig } = app;
      return {
        joystick: rig.drag?.kind === 'joy' ? rig.joysticks.indexOf(rig.drag.joy) : -1,
        knob: rig.drag?.kind === 'knob' ? rig.knobs.indexOf(rig.drag.knob) : -1,
        tilted: rig.joysticks.map((joy) => joy.targetTilt !== 0),
        prop: placer.dragging ? placer.items.indexOf(placer.active) : -1,
        orbiting: cameraRig.orbiting,
      };
    },
    /** What the actions change, read before and after each one. */
    effects() {
      const { state, cameraRig, placer, quality, mirrorWall, router, sound, stage } = app;
      return {
        knobsTurned: state.knobsTurned,
        controls: Object.fromEntries(['bubbles', 'heat', 'lights', 'jets', 'drain'].map((k) => [k, state[k]])),
        joystickKeys: app.rig.joysticks.map((joy) => joy.key),
        knobKeys: app.rig.knobs.map((knob) => knob.key),
        view: { yaw: cameraRig.targetYaw, lift: cameraRig.targetLift, zoom: cameraRig.targetZoom },
        props: placer.items.map((item) => item.obj.getWorldPosition(v).toArray()),
        candlesLying: candleItems.map((index) => placer.items[index].lying),
        level: quality.userLevel,
        stored: localStorage.getItem('soakwell.quality'),
        towelsDone: mirrorWall.towelStacks.map((stack) => stack.done),
        pendingTowel: router.pendingTowel,
        burstUntil: state.burstUntil,
        shown: Object.fromEntries(['hint', 'overlay', 'mobileConsole', 'swanMenu'].map((id) => [id, shown(id)])),
        muted: sound.muted,
        // What reaches the speakers: the output's gain, null before the first press opened the output.
        outputGain: sound.master ? sound.master.gain.value : null,
        fits: stage.fitsWindow() && Math.abs(stage.camera.aspect - window.innerWidth / window.innerHeight) < 1e-9,
        window: { width: window.innerWidth, height: window.innerHeight },
      };
    },
    /** Everything a checkpoint judges, read in one go. */
    read() {
      const { state, bubbles, placer, stage } = app;
      const matrices = bubbles.mesh.instanceMatrix.array;
      let active = 0;
      const shownFree = [];
      const badActive = [];
      // The instanced mesh draws its first `count` slots only: past them every slot must be parked (a
      // burst's bubbles stay parked until the next update places them), or a bubble would go missing.
      const slots = bubbles.mesh.instanceMatrix.count;
      const undrawn = [];
      for (let i = 0; i < slots; i++) {
        const slot = bubbles.slot(i);
        const m = matrices.subarray(i * 16, i * 16 + 16);
        // A free slot parks its instance far below the room, shrunk to nothing.
        const hidden = m[13] <= -99 && Math.abs(m[0]) <= 0.001 + 1e-9 && Math.abs(m[5]) <= 0.001 + 1e-9 && Math.abs(m[10]) <= 0.001 + 1e-9;
        if (i >= bubbles.mesh.count && !hidden) undrawn.push(i);
        if (slot.active) {
          active += 1;
          if (!m.every(Number.isFinite)) badActive.push(i);
          continue;
        }
        if (!hidden) shownFree.push({ slot: i, y: m[13], scale: m[0] });
      }
      const props = placer.items.map((item) => {
        const p = item.obj.getWorldPosition(v);
        return { name: item.obj.name, x: p.x, y: p.y, z: p.z };
      });
      return {
        controls: Object.fromEntries(['bubbles', 'heat', 'lights', 'jets', 'drain'].map((k) => [k, state[k]])),
        knobsTurned: state.knobsTurned,
        bubblesPopped: state.bubblesPopped,
        pool: { count: slots, drawn: bubbles.mesh.count, activeCount: bubbles.activeCount, active, shownFree: shownFree.slice(0, 5), shownFreeCount: shownFree.length, badActive: badActive.slice(0, 5), undrawn: undrawn.slice(0, 5) },
        props,
        gpu: { geometries: stage.renderer.info.memory.geometries, textures: stage.renderer.info.memory.textures },
        clock: app.loop.time,
        level: app.quality.userLevel,
        profile: app.quality.activeProfile,
      };
    },
  };
}

/** Dispatches touch pointer events on the 3D view, as two fingers would send them. */
function touch(page, events) {
  return page.evaluate((list) => {
    const canvas = window.soakwellTest.app.stage.renderer.domElement;
    for (const { type, id, x, y, primary } of list) {
      canvas.dispatchEvent(
        new PointerEvent(type, {
          pointerId: id,
          pointerType: 'touch',
          isPrimary: primary,
          clientX: x,
          clientY: y,
          button: type === 'pointermove' ? -1 : 0,
          buttons: type === 'pointerup' || type === 'pointercancel' ? 0 : 1,
          bubbles: true,
          cancelable: true,
          composed: true,
        }),
      );
    }
  }, events);
}

/** An action's outcome: its log line, and whether it showed the effect it aimed at. */
const outcome = (line, effect) => ({ line, effect: Boolean(effect) });

/** Buttons whose press, once it reaches them, always has their own effect: one without it is a fault, not a miss. */
const OWN_EFFECT_BUTTONS = new Set(['#infoBtn', '#muteBtn', '#swanMake']);

/** Halfway between the camera's nearest and farthest zoom: a pinch heads away from the nearer end. */
const MID_ZOOM = 1.125;
const atRest = (view) => view.yaw === 0 && view.lift === 0 && view.zoom === 1;
const distance = (p, q) => Math.hypot(p[0] - q[0], p[1] - q[1], p[2] - q[2]);
/** +1 raises a control value, −1 lowers it: away from the nearer end, so that the value can change. */
const towardRoom = (value) => (value > 0.5 ? -1 : 1);

/**
 * What a click on each overlay button changes, judged from the effects read before and after it, each
 * by what only that button does: any press elsewhere also closes the hint and the swan menu.
 */
const BUTTON_EFFECTS = {
  // Only offered while the hint is hidden: this press opened it.
  '#infoBtn': (was, now) => !was.shown.hint && now.shown.hint,
  // The sound state flipped, and the output is silent exactly when muted.
  '#muteBtn': (was, now) => now.muted !== was.muted && now.outputGain !== null && (now.outputGain === 0) === now.muted,
  '#controlBtn': (was, now) => !was.shown.mobileConsole && now.shown.mobileConsole,
  '#mcClose': (was, now) => was.shown.mobileConsole && !now.shown.mobileConsole,
  '#overlayBtn': (was, now) => was.shown.overlay && !now.shown.overlay,
  // The stack the menu was opened for is folded, and the menu closed.
  '#swanMake': (was, now) =>
    was.shown.swanMenu && !now.shown.swanMenu && was.pendingTowel >= 0 && !was.towelsDone[was.pendingTowel] && now.towelsDone[was.pendingTowel],
  ...Object.fromEntries(
    LEVELS.map((q) => [`#qualityChip button[data-q="${q}"]`, (was, now) => was.level !== q && now.level === q && now.stored === q]),
  ),
};

describe(`soak (${ACTION_COUNT} actions${MINUTES > 0 ? `, then until ${MINUTES} min` : ''}, seed ${SEED})`, () => {
  const browser = useBrowser();
  let page;
  let errors;
  let consoleErrors;
  let cdp;
  const rand = seededRandom(SEED);
  const pick = (list) => list[Math.floor(rand() * list.length)];
  const between = (lo, hi) => lo + rand() * (hi - lo);
  let size = FIRST_SIZE;
  let counts;
  /** Every action, numbered, for the report of a failure. */
  const log = [];
  /** The first violation of each invariant, with the actions that led to it. */
  const found = { errors: null, buttons: null, controls: null, counters: null, pool: null, props: null, heap: null, gpu: null };
  /** Per kind of action: how many ran, and how many of those showed their effect. */
  const figures = { actions: 0, checkpoints: 0, frames: 0, heapFirst: 0, heapPeak: 0, gpuFirst: null, gpuLast: null, ran: {}, tookEffect: {} };
  let last = null;

  const note = (line) => {
    log.push(`#${log.length + 1} ${line}`);
  };
  const record = (key, message) => {
    if (found[key] === null) found[key] = `${message}\n  seed ${SEED}; the last actions:\n  ${log.slice(-LOG_TAIL).join('\n  ')}`;
  };
  const frames = async (n) => {
    const started = Date.now();
    await stepFrames(page, n, STEP);
    figures.frames += n;
    if (VERBOSE && Date.now() - started > SLOW_STEP_MS) console.log(`#   ${n} frame(s) took ${Date.now() - started} ms`);
  };
  const clampToView = (p) => ({
    x: Math.min(size.width - 3, Math.max(2, Math.round(p.x))),
    y: Math.min(size.height - 3, Math.max(2, Math.round(p.y))),
  });
  /** A point of the mirror or the floor, drawn at random. */
  const pointOf = async (kind) => {
    const p = await page.evaluate(([k, r1, r2]) => window.soakProbe.point(k, 0, r1, r2), [kind, rand(), rand()]);
    return clampToView(p);
  };
  const inView = (p) => p.front && p.x >= 0 && p.x < size.width && p.y >= 0 && p.y < size.height;
  /**
   * A random target of a kind, or the next one of that kind in view when it is not (orbits turn the
   * room); targets that cannot take the action (a folded stack, a towel stack's holder) are passed over.
   * With none in view it is aimed at all the same, and shows no effect.
   */
  const targetOf = async (kind) => {
    const n = counts[KIND_COUNT[kind]];
    const start = Math.floor(rand() * n);
    const all = await page.evaluate(([k, count]) => Array.from({ length: count }, (_, i) => window.soakProbe.point(k, i)), [kind, n]);
    const order = Array.from({ length: n }, (_, d) => (start + d) % n).filter((i) => !all[i].skip);
    const i = order.find((j) => inView(all[j])) ?? order[0] ?? start;
    return { i, ...clampToView(all[i]), name: `${all[i].name ?? ''}${inView(all[i]) ? '' : ' (off-screen)'}` };
  };
  const effects = () => page.evaluate(() => window.soakProbe.effects());
  const box = async (selector) => {
    const b = await page.locator(selector).first().boundingBox();
    return b && b.width > 0 && b.height > 0 ? { x: Math.round(b.x + b.width / 2), y: Math.round(b.y + b.height / 2) } : null;
  };

  /**
   * A real-mouse drag from a point, in a few moves, with a frame stepped half-way; returns where it
   * ended and what the rig, the placer and the camera held at that frame.
   */
  async function drag(from, moves) {
    await page.mouse.move(from.x, from.y);
    await page.mouse.down();
    let held = null;
    try {
      let at = from;
      for (let k = 0; k < moves.length; k++) {
        at = clampToView(moves[k]);
        await page.mouse.move(at.x, at.y);
        if (k === Math.floor(moves.length / 2)) {
          await frames(1);
          held = await page.evaluate(() => window.soakProbe.holding());
        }
      }
      return { to: at, held };
    } finally {
      await page.mouse.up();
    }
  }

  const wander = (from, reach, n) => {
    const moves = [];
    let { x, y } = from;
    for (let k = 0; k < n; k++) {
      x += between(-reach, reach);
      y += between(-reach, reach);
      moves.push({ x, y });
    }
    return moves;
  };

  /**
   * The actions, each with a weight. Each returns whether it showed its effect: a target that is
   * covered, off-screen or not laid out shows none, which is fine now and then.
   */
  const ACTIONS = [
    {
      name: 'drag joystick',
      weight: 6,
      async run() {
        const was = await effects();
        const from = await targetOf('joystick');
        const { i } = from;
        // The last move heads away from the value's nearer end (up raises it), so that the drag counts.
        const up = towardRoom(was.controls[was.joystickKeys[i]]);
        const { to, held } = await drag(from, [{ x: from.x + between(-20, 20), y: from.y + between(-160, 160) }, { x: from.x + between(-40, 40), y: from.y - up * between(40, 240) }]);
        const now = await effects();
        const effect = held?.joystick === i && held.tilted[i] && now.knobsTurned > was.knobsTurned;
        return outcome(`joystick ${i} (${from.x},${from.y})→(${to.x},${to.y})`, effect);
      },
    },
    {
      name: 'drag knob',
      weight: 6,
      async run() {
        const was = await effects();
        const from = await targetOf('knob');
        const { i } = from;
        // Round the knob's centre, a part or more than a whole turn, clockwise to raise the value.
        const turns = towardRoom(was.controls[was.knobKeys[i]]) * between(0.1, 1.4);
        const radius = between(25, 70);
        const moves = [];
        for (let k = 1; k <= 4; k++) {
          const a = (k / 4) * turns * Math.PI * 2;
          moves.push({ x: from.x + radius * Math.sin(a), y: from.y - radius * Math.cos(a) });
        }
        const { to, held } = await drag({ x: from.x, y: from.y - 4 }, moves);
        const now = await effects();
        const effect = held?.knob === i && now.knobsTurned > was.knobsTurned;
        return outcome(`knob ${i} (${from.x},${from.y}) ${turns.toFixed(2)} turns →(${to.x},${to.y})`, effect);
      },
    },
    {
      name: 'drag prop',
      weight: 9,
      async run() {
        const was = await effects();
        const from = await targetOf('prop');
        const { i } = from;
        // Now and then far towards an edge of the window, where the drag plane runs out to the walls.
        const edge = rand() < 0.3;
        const moves = edge
          ? [{ x: pick([2, size.width - 3, from.x]), y: pick([2, size.height * 0.3, size.height - 3]) }]
          : wander(from, 140, 4);
        const { to, held } = await drag(from, moves);
        const now = await effects();
        const effect = held?.prop === i && distance(now.props[i], was.props[i]) > MOVED;
        return outcome(`prop ${i} ${from.name} (${from.x},${from.y})→(${to.x},${to.y})${edge ? ' to the edge' : ''}`, effect);
      },
    },
    {
      name: 'orbit on the floor',
      weight: 5,
      async run() {
        const was = await effects();
        const from = await pointOf('floor');
        const { to, held } = await drag(from, wander(from, 120, 3));
        const now = await effects();
        const effect = held?.orbiting && (now.view.yaw !== was.view.yaw || now.view.lift !== was.view.lift);
        return outcome(`floor (${from.x},${from.y})→(${to.x},${to.y})`, effect);
      },
    },
    {
      name: 'press the mirror',
      weight: 3,
      async run() {
        const was = await effects();
        const from = await pointOf('mirror');
        const { to } = await drag(from, wander(from, 60, rand() < 0.5 ? 0 : 2));
        const now = await effects();
        const effect = now.level !== was.level && now.stored === now.level;
        return outcome(`mirror (${from.x},${from.y})→(${to.x},${to.y}) ${was.level}→${now.level}`, effect);
      },
    },
    {
      name: 'press a towel stack',
      weight: 3,
      async run() {
        // An open menu is closed first, as a press on the floor closes it: only a menu this press
        // opens shows that it took the stack.
        if ((await effects()).shown.swanMenu) {
          const floor = await pointOf('floor');
          await page.mouse.click(floor.x, floor.y);
        }
        const was = await effects();
        const from = await targetOf('towel');
        const { i } = from;
        await page.mouse.click(from.x, from.y);
        const opened = await effects();
        let effect = !was.shown.swanMenu && opened.pendingTowel === i && opened.shown.swanMenu;
        // Fold it into a swan now and then, while another stack is left to press; otherwise the next
        // press anywhere closes the menu.
        const make = rand() < 0.5 && was.towelsDone.filter((done) => !done).length > 1 ? await box('#swanMake') : null;
        if (make) {
          await page.mouse.click(make.x, make.y);
          const now = await effects();
          effect &&= now.towelsDone[i] && !now.shown.swanMenu;
        }
        return outcome(`towel ${i} (${from.x},${from.y})${make ? ' + Make a swan' : ''}`, effect);
      },
    },
    {
      name: 'wheel',
      weight: 6,
      async run() {
        const was = await effects();
        const overKnob = rand() < 0.5;
        const at = overKnob ? await targetOf('knob') : clampToView({ x: between(0, size.width), y: between(0, size.height) });
        const { i } = at;
        const ctrl = rand() < 0.35;
        // One way per action, so that the steps add up; over a knob away from its nearer end (a
        // negative delta raises it).
        const way = overKnob ? -towardRoom(was.controls[was.knobKeys[i]]) : pick([-1, 1]);
        const deltas = Array.from({ length: 1 + Math.floor(rand() * 4) }, () => way * Math.round(between(20, 400)));
        await page.mouse.move(at.x, at.y);
        if (ctrl) await page.keyboard.down('Control');
        try {
          for (const dy of deltas) await page.mouse.wheel(0, dy);
        } finally {
          if (ctrl) await page.keyboard.up('Control');
        }
        const now = await effects();
        const effect = overKnob
          ? now.controls[was.knobKeys[i]] !== was.controls[was.knobKeys[i]] && now.view.zoom === was.view.zoom
          : now.view.zoom !== was.view.zoom || now.knobsTurned > was.knobsTurned;
        return outcome(`wheel ${overKnob ? `over knob ${i}` : 'elsewhere'} (${at.x},${at.y}) ${ctrl ? 'ctrl ' : ''}${deltas.join(',')}`, effect);
      },
    },
    {
      name: 'double-click a candle',
      weight: 4,
      async run() {
        const was = await effects();
        const at = await targetOf('candle');
        const { i } = at;
        await page.mouse.dblclick(at.x, at.y);
        const now = await effects();
        return outcome(`double-click candle ${i} (${at.x},${at.y})`, now.candlesLying[i] !== was.candlesLying[i]);
      },
    },
    {
      name: 'pinch',
      weight: 4,
      async run() {
        const was = await effects();
        const c = clampToView({ x: between(0.2, 0.8) * size.width, y: between(0.25, 0.75) * size.height });
        const d0 = between(20, 80);
        // Spreading the fingers brings the camera closer: away from the zoom's nearer end.
        const d1 = d0 * (was.view.zoom > MID_ZOOM ? between(1.5, 2.5) : between(0.3, 0.65));
        const a = between(0, Math.PI);
        const at = (d) => [
          { x: c.x - d * Math.cos(a), y: c.y - d * Math.sin(a) },
          { x: c.x + d * Math.cos(a), y: c.y + d * Math.sin(a) },
        ];
        const [p0, q0] = at(d0);
        await touch(page, [
          { type: 'pointerdown', id: 101, primary: true, ...p0 },
          { type: 'pointerdown', id: 102, primary: false, ...q0 },
        ]);
        for (let k = 1; k <= 4; k++) {
          const [p, q] = at(d0 + ((d1 - d0) * k) / 4);
          await touch(page, [
            { type: 'pointermove', id: 101, primary: true, ...p },
            { type: 'pointermove', id: 102, primary: false, ...q },
          ]);
          if (k === 2) await frames(1);
        }
        const [p1, q1] = at(d1);
        const end = rand() < 0.2 ? 'pointercancel' : 'pointerup';
        await touch(page, [
          { type: end, id: 102, primary: false, ...q1 },
          { type: end, id: 101, primary: true, ...p1 },
        ]);
        const now = await effects();
        return outcome(`pinch at (${c.x},${c.y}) ${d0.toFixed(0)}→${d1.toFixed(0)} px, ${end}`, now.view.zoom !== was.view.zoom);
      },
    },
    {
      name: 'double tap',
      weight: 1,
      async run() {
        const was = await effects();
        const c = clampToView({ x: between(0, size.width), y: between(0, size.height) });
        for (let k = 0; k < 2; k++) {
          await touch(page, [
            { type: 'pointerdown', id: 103, primary: true, ...c },
            { type: 'pointerup', id: 103, primary: true, ...c },
          ]);
        }
        // It resets the view; one already at rest shows nothing.
        const now = await effects();
        return outcome(`double tap (${c.x},${c.y})`, !atRest(was.view) && atRest(now.view));
      },
    },
    {
      name: 'overlay button',
      weight: 10,
      async run() {
        const was = await effects();
        // Whatever is laid out now and would change something; a button under another element
        // passes the click to that one, and shows no effect. The last towel stack is kept for presses.
        const candidates = Object.keys(BUTTON_EFFECTS).filter(
          (selector) =>
            selector !== `#qualityChip button[data-q="${was.level}"]` &&
            (selector !== '#infoBtn' || !was.shown.hint) &&
            (selector !== '#swanMake' || was.towelsDone.filter((done) => !done).length > 1),
        );
        const shown = [];
        for (const selector of candidates) {
          const at = await box(selector);
          if (at) shown.push({ selector, at });
        }
        if (shown.length === 0) return outcome('overlay: nothing shown', false);
        const { selector, at } = pick(shown);
        // Whether the press lands on the button itself, not on something laid over it.
        const reaches = await page.evaluate(
          ([sel, x, y]) => {
            const hit = document.elementFromPoint(x, y);
            return hit !== null && document.querySelector(sel).contains(hit);
          },
          [selector, at.x, at.y],
        );
        await page.mouse.click(at.x, at.y);
        const now = await effects();
        const effect = BUTTON_EFFECTS[selector](was, now);
        if (reaches && !effect && OWN_EFFECT_BUTTONS.has(selector)) {
          const seen = (e) => ({ hint: e.shown.hint, swanMenu: e.shown.swanMenu, pendingTowel: e.pendingTowel, towelsDone: e.towelsDone, muted: e.muted, outputGain: e.outputGain });
          record('buttons', `click ${selector} (${at.x},${at.y}) reached the button: before ${JSON.stringify(seen(was))}, after ${JSON.stringify(seen(now))}`);
        }
        return outcome(`click ${selector} (${at.x},${at.y})`, effect);
      },
    },
    {
      name: 'console control',
      weight: 4,
      async run() {
        if (!(await box('#mobileConsole'))) {
          const control = await box('#controlBtn');
          if (control) await page.mouse.click(control.x, control.y);
          else {
            // The wide layout has no CONTROL: a press on a pod's front opens the console.
            const pod = await page.evaluate(() => {
              const { app } = window.soakwellTest;
              const p = app.rig.pods[0].localToWorld(app.stage.camera.position.clone().set(0, 0.3, 0.37)).project(app.stage.camera);
              return { x: (p.x * 0.5 + 0.5) * window.innerWidth, y: (-p.y * 0.5 + 0.5) * window.innerHeight };
            });
            const at = clampToView(pod);
            await page.mouse.click(at.x, at.y);
          }
        }
        if (!(await box('#mobileConsole'))) return outcome('console: not open (the press went elsewhere)', false);
        const widgets = page.locator('#mobileConsole .mc-knob .dial, #mobileConsole .mc-wheel');
        const k = Math.floor(rand() * (await widgets.count()));
        const b = await widgets.nth(k).boundingBox();
        if (!b) return outcome(`console: widget ${k} not laid out`, false);
        const field = await widgets.nth(k).evaluate((el) => el.closest('[data-knob]')?.dataset.knob ?? el.dataset.stick);
        const was = await effects();
        const from = { x: Math.round(b.x + b.width / 2), y: Math.round(b.y + b.height / 2) };
        // Only the last offset from the press counts: up raises the value, away from its nearer end.
        const up = towardRoom(was.controls[field]);
        const { to } = await drag(from, [{ x: from.x + between(-10, 10), y: from.y + between(-150, 150) }, { x: from.x, y: from.y - up * between(40, 300) }]);
        const now = await effects();
        let effect = now.controls[field] !== was.controls[field];
        const close = rand() < 0.4 ? await box('#mcClose') : null;
        if (close) {
          await page.mouse.click(close.x, close.y);
          effect &&= !(await effects()).shown.mobileConsole;
        }
        return outcome(`console ${field} (${from.x},${from.y})→(${to.x},${to.y})${close ? ' + close' : ''}`, effect);
      },
    },
    {
      name: 'victory',
      weight: 3,
      async run() {
        const victory = await box('#victoryBtn');
        if (!victory) return outcome('victory: VICTORY not shown', false);
        const was = await effects();
        await page.mouse.click(victory.x, victory.y);
        await frames(2);
        const card = await effects();
        let effect = card.shown.overlay && card.burstUntil > was.burstUntil;
        const keep = rand() < 0.8 ? await box('#overlayBtn') : null;
        if (keep) {
          await page.mouse.click(keep.x, keep.y);
          effect &&= !(await effects()).shown.overlay;
        }
        return outcome(`VICTORY${keep ? ' + Keep soaking' : ''}`, effect);
      },
    },
    {
      name: 'resize',
      weight: 2,
      async run() {
        size = pick(SIZES.filter((s) => s !== size));
        await page.setViewportSize(size);
        // The page runs its resize steps in its next rendering update, just before animation frames.
        await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => resolve())));
        const now = await effects();
        const effect = now.fits && now.window.width === size.width && now.window.height === size.height;
        return outcome(`resize ${size.width}×${size.height}`, effect);
      },
    },
    {
      name: 'quality',
      weight: 2,
      async run() {
        const was = await effects();
        const level = pick(LEVELS.filter((q) => q !== was.level));
        const at = await box(`#qualityChip button[data-q="${level}"]`);
        if (at) {
          await page.mouse.click(at.x, at.y);
          const now = await effects();
          return outcome(`quality ${level} from the chip`, now.level === level && now.stored === level);
        }
        // The narrow layout hides the chip: the mirror cycles instead.
        const mirror = await pointOf('mirror');
        await page.mouse.click(mirror.x, mirror.y);
        const now = await effects();
        return outcome(`quality: mirror press (${mirror.x},${mirror.y}) ${was.level}→${now.level}`, now.level !== was.level && now.stored === now.level);
      },
    },
  ];
  const TOTAL_WEIGHT = ACTIONS.reduce((sum, a) => sum + a.weight, 0);
  const chooseAction = () => {
    let r = rand() * TOTAL_WEIGHT;
    for (const action of ACTIONS) {
      r -= action.weight;
      if (r < 0) return action;
    }
    return ACTIONS[ACTIONS.length - 1];
  };
  /** The run's actions, drawn from the seed: every kind its minimum, the rest by weight, then shuffled. */
  const makePlan = () => {
    const plan = ACTIONS.flatMap((action) => Array(MIN_PER_KIND).fill(action));
    while (plan.length < ACTION_COUNT) plan.push(chooseAction());
    for (let i = plan.length - 1; i > 0; i--) {
      const j = Math.floor(rand() * (i + 1));
      [plan[i], plan[j]] = [plan[j], plan[i]];
    }
    return plan;
  };

  async function heapUsed() {
    await cdp.send('HeapProfiler.collectGarbage');
    return (await cdp.send('Runtime.getHeapUsage')).usedSize;
  }

  async function checkpoint() {
    figures.checkpoints += 1;
    const at = `checkpoint ${figures.checkpoints} after action ${log.length}`;
    const now = await page.evaluate(() => window.soakProbe.read());
    if (errors.length + consoleErrors.length > 0) record('errors', `${at}: ${JSON.stringify({ errors, consoleErrors })}`);
    const outside = CONTROL_FIELDS.filter((k) => !(now.controls[k] >= 0 && now.controls[k] <= 1));
    if (outside.length > 0) record('controls', `${at}: ${JSON.stringify(now.controls)}`);
    if (last && (now.knobsTurned < last.knobsTurned || now.bubblesPopped < last.bubblesPopped)) {
      record('counters', `${at}: knobsTurned ${last.knobsTurned}→${now.knobsTurned}, bubblesPopped ${last.bubblesPopped}→${now.bubblesPopped}`);
    }
    const pool = now.pool;
    if (pool.count !== POOL_SIZE || pool.activeCount > POOL_SIZE || pool.active !== pool.activeCount || pool.shownFreeCount > 0 || pool.badActive.length > 0 || pool.undrawn.length > 0) {
      record('pool', `${at}: ${JSON.stringify(pool)}`);
    }
    const escaped = now.props.filter(
      (p) => !(p.x >= ROOM.minX && p.x <= ROOM.maxX && p.z >= ROOM.minZ && p.z <= ROOM.maxZ && p.y >= PROP_Y.min && p.y <= PROP_Y.max),
    );
    if (escaped.length > 0) record('props', `${at}: ${JSON.stringify(escaped)}`);
    const heap = await heapUsed();
    if (figures.heapFirst === 0) figures.heapFirst = heap;
    figures.heapPeak = Math.max(figures.heapPeak, heap);
    if (heap - figures.heapFirst > HEAP_GROWTH_LIMIT) record('heap', `${at}: ${heap} bytes, ${figures.heapFirst} at the first checkpoint`);
    figures.gpuFirst ??= now.gpu;
    figures.gpuLast = now.gpu;
    if (
      now.gpu.geometries > figures.gpuFirst.geometries + GPU_OBJECT_GROWTH_LIMIT ||
      now.gpu.textures > figures.gpuFirst.textures + GPU_OBJECT_GROWTH_LIMIT
    ) {
      record('gpu', `${at}: ${JSON.stringify(now.gpu)}, ${JSON.stringify(figures.gpuFirst)} at the first checkpoint`);
    }
    last = now;
  }

  async function runAction(action) {
    figures.ran[action.name] = (figures.ran[action.name] ?? 0) + 1;
    note(`${action.name}: …`);
    let result;
    const started = Date.now();
    try {
      result = await action.run();
    } catch (error) {
      error.message += `\n  seed ${SEED}; the last actions:\n  ${log.slice(-LOG_TAIL).join('\n  ')}`;
      throw error;
    }
    const { line, effect } = result;
    if (effect) figures.tookEffect[action.name] = (figures.tookEffect[action.name] ?? 0) + 1;
    figures.actions += 1;
    await frames(1 + Math.floor(rand() * 2));
    if (figures.actions % CHECK_EVERY === 0) await checkpoint();
    log[log.length - 1] = `#${log.length} ${line}${effect ? '' : ' (no effect)'} [${Date.now() - started} ms]`;
    if (VERBOSE) console.log(`# ${log[log.length - 1]}`);
  }

  before(
    async () => {
      const startedAt = Date.now();
      console.log(`# soak seed ${SEED} (SOAK_SEED=${SEED} repeats it), ${ACTION_COUNT} planned actions${MINUTES > 0 ? `, then until ${MINUTES} min` : ''}`);
      // Drawn as on a GPU, as most users' rooms are: the repeated parts batched. The real shells'
      // journeys draw this machine's software way.
      ({ page, errors, consoleErrors } = await openApp(browser, { ...FIRST_SIZE, query: GPU_QUERY }));
      cdp = await browser.context.newCDPSession(page);
      // The page's own generator, seeded from the run's seed.
      await page.evaluate((seed) => window.soakwellTest.seedRandom(seed), SEED ^ 0x5eed);
      await page.evaluate(installProbe);
      counts = await page.evaluate(() => window.soakProbe.counts());
      await frames(1);
      await checkpoint();

      for (const action of makePlan()) await runAction(action);
      while (MINUTES > 0 && Date.now() < startedAt + MINUTES * 60_000) await runAction(chooseAction());
      await frames(2);
      await checkpoint();
      const clock = await page.evaluate(() => window.soakwellTest.app.loop.time);
      console.log(
        `# soak: ${figures.actions} actions, ${figures.frames} frames (${clock.toFixed(2)} s of clock), ${figures.checkpoints} checkpoints; ` +
          `heap ${(figures.heapFirst / 2 ** 20).toFixed(1)} MB first, ${(figures.heapPeak / 2 ** 20).toFixed(1)} MB peak; ` +
          `GPU objects ${JSON.stringify(figures.gpuFirst)} → ${JSON.stringify(figures.gpuLast)}; ${((Date.now() - startedAt) / 1000).toFixed(0)} s`,
      );
      console.log(`# soak actions run (took effect): ${ACTIONS.map(({ name }) => `${name} ${figures.ran[name] ?? 0} (${figures.tookEffect[name] ?? 0})`).join(', ')}`);
    },
    { timeout: (MINUTES * 60 + 1800) * 1000 },
  );

  const INVARIANTS = [
    { key: 'errors', title: 'no uncaught error and no console error reaches the page' },
    { key: 'buttons', title: 'a press that reaches the info, mute or "Make a swan" button has that button\'s own effect' },
    { key: 'controls', title: 'every control field stays in [0, 1]' },
    { key: 'counters', title: 'knobsTurned and bubblesPopped never fall' },
    { key: 'pool', title: 'the bubble pool holds at most 460 bubbles, draws every placed one and hides every free slot' },
    { key: 'props', title: "every prop's origin stays inside the room" },
    { key: 'heap', title: `the JS heap grows less than ${HEAP_GROWTH_LIMIT / 2 ** 20} MB over the first checkpoint` },
    { key: 'gpu', title: `geometries and textures grow by fewer than ${GPU_OBJECT_GROWTH_LIMIT}` },
  ];
  /** An invariant that held over a run that did not happen, or whose actions did nothing, proves nothing. */
  function assertRan() {
    assert.ok(figures.actions >= ACTION_COUNT, `the soak ran ${figures.actions} of its ${ACTION_COUNT} planned actions`);
    const short = ACTIONS.filter(({ name }) => !((figures.ran[name] ?? 0) >= MIN_PER_KIND));
    assert.deepEqual(
      short.map(({ name }) => `${name}: ${figures.ran[name] ?? 0} run`),
      [],
      `every kind of action runs at least ${MIN_PER_KIND} times (seed ${SEED})`,
    );
    const tookEffect = Object.values(figures.tookEffect).reduce((sum, n) => sum + n, 0);
    assert.ok(tookEffect >= MIN_EFFECT_SHARE * figures.actions, `${tookEffect} of ${figures.actions} actions showed their effect (seed ${SEED})\n  ${log.join('\n  ')}`);
    assert.ok(figures.checkpoints >= 2 + Math.floor(figures.actions / CHECK_EVERY), `${figures.checkpoints} checkpoints`);
  }

  for (const { key, title } of INVARIANTS) {
    it(title, () => {
      assertRan();
      assert.equal(found[key], null, found[key] ?? '');
    });
  }

  it('every kind of action showed its effect at least once', () => {
    assertRan();
    assert.deepEqual(
      ACTIONS.filter(({ name }) => !figures.tookEffect[name]).map(({ name }) => `${name}: none of ${figures.ran[name] ?? 0}`),
      [],
      `seed ${SEED}; the actions:\n  ${log.join('\n  ')}`,
    );
  });
});

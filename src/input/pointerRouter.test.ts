import { describe, expect, it, vi } from 'vitest';
import { PerspectiveCamera, Vector3 } from 'three';
import { silentCanvas } from '../../tests/unit/fixtures';
import { useCanvases, useRandom } from '../../tests/unit/standIns';
import { createSimState } from '../app/state';
import { CameraRig } from './cameraRig';
import { ControlRig } from './controlRig';
import {
  PointerRouter,
  routePress,
  type HitDistance,
  type PressHits,
  type PressTarget,
  type PropTarget,
  type RigMoveResult,
  type RigTarget,
  type RoutedPointerEvent,
} from './pointerRouter';

const NONE = null;

function hits(h: Partial<PressHits>): PressHits {
  return { prop: NONE, rig: NONE, pod: NONE, mirror: NONE, towel: NONE, ...h };
}

describe('routePress', () => {
  type Row = [string, Partial<PressHits>, string, number, boolean, number, PressTarget, { rig?: boolean; prop?: boolean }?];
  // name, hits, pointer type, button, capture active, pointers down, expected target, refused
  const rows: Row[] = [
    ['mirror wins an exact tie with everything', { mirror: 3, prop: 3, rig: 3, pod: 3, towel: 3 }, 'mouse', 0, false, 1, 'mirror'],
    ['mirror beats a towel stack 0.01 m behind it', { mirror: 3, towel: 3.01 }, 'mouse', 0, false, 1, 'mirror'],
    ['a towel stack nearer than the mirror', { mirror: 3.01, towel: 3 }, 'mouse', 0, false, 1, 'towel'],
    ['towel stack 0.04 m behind a prop', { prop: 2, towel: 2.04 }, 'mouse', 0, false, 1, 'towel'],
    ['towel stack 0.06 m behind a prop', { prop: 2, towel: 2.06 }, 'mouse', 0, false, 1, 'prop'],
    ['folded-stack prop at the same distance', { prop: 2, towel: 2 }, 'touch', 0, false, 1, 'towel'],
    ['rig control ties with its own pod', { rig: 4, pod: 4 }, 'mouse', 0, false, 1, 'rig'],
    ['rig control ties with a prop', { rig: 4, prop: 4, pod: 4.2 }, 'mouse', 0, false, 1, 'rig'],
    ['right button on a rig control', { rig: 4, pod: 4 }, 'mouse', 2, false, 1, 'rig'],
    ['pod body nearer than any control', { rig: 4.1, pod: 4 }, 'mouse', 0, false, 1, 'pod'],
    ['prop nearer than a pod', { prop: 3, pod: 4, rig: 4 }, 'pen', 0, false, 1, 'prop'],
    ['right button on a prop orbits', { prop: 3 }, 'mouse', 2, false, 1, 'orbit'],
    ['middle button on a prop orbits', { prop: 3, pod: 5 }, 'mouse', 1, false, 1, 'orbit'],
    ['pen barrel button still drags a prop', { prop: 3 }, 'pen', 2, false, 1, 'prop'],
    ['right button on a prop tied with a pod', { prop: 3, pod: 3 }, 'mouse', 2, false, 1, 'pod'],
    ['touch on a joystick opens the console', { rig: 4, pod: 4 }, 'touch', 0, false, 1, 'console'],
    ['touch on a pod behind a prop opens the console', { prop: 2, pod: 4 }, 'touch', 0, false, 1, 'console'],
    ['touch on a joystick during a drag takes it over', { rig: 4, pod: 4 }, 'touch', 0, true, 2, 'rig'],
    ['rig refused falls to a tied prop', { rig: 4, prop: 4 }, 'mouse', 0, false, 1, 'prop', { rig: true }],
    ['prop refused with nothing tied orbits', { prop: 4, rig: 5 }, 'touch', 0, false, 1, 'orbit', { prop: true }],
    ['nothing hit, one pointer', {}, 'mouse', 0, false, 1, 'orbit'],
    ['nothing hit, second finger', {}, 'touch', 0, false, 2, 'pinch'],
    ['nothing hit, second finger during a drag', {}, 'touch', 0, true, 2, 'none'],
    ['refused prop, second finger during a drag', { prop: 1 }, 'mouse', 2, true, 2, 'none'],
    // The placer drags with no other pointer type, so such a press must not end a running drag either.
    ['pointer of unknown type on a prop', { prop: 3 }, '', 0, false, 1, 'orbit'],
    ['pointer of unknown type on a prop during a drag', { prop: 3 }, '', 0, true, 2, 'none'],
  ];
  it.each(rows)('%s', (_name, h, pointerType, button, captureActive, activeCount, expected, refused) => {
    const target = routePress({
      hits: hits(h),
      pointerType,
      button,
      captureActive,
      activeCount,
      rigRefused: refused?.rig,
      propRefused: refused?.prop,
    });
    expect(target).toBe(expected);
  });
});

// ---- The router over fakes: a view, a rig and a placer whose hit distances the test sets.

interface Fixture {
  router: PointerRouter;
  cameraRig: CameraRig;
  hemi: { intensity: number };
  view: ReturnType<typeof fakeView>;
  rigHits: { rig: HitDistance; pod: HitDistance };
  rig: RigTarget & { wheelTakes: boolean; moveResult: RigMoveResult; calls: string[] };
  props: PropTarget & { hit: HitDistance; dragging: boolean; over: boolean; calls: string[] };
  clock: { now: number };
}

function fakeView() {
  const captured = new Set<number>();
  return {
    style: { cursor: '' },
    captured,
    setPointerCapture: (id: number) => void captured.add(id),
    releasePointerCapture: (id: number) => void captured.delete(id),
    hasPointerCapture: (id: number) => captured.has(id),
    addEventListener: (_type: string, _listener: (e: Event) => void) => {},
  };
}

function makeFixture(): Fixture {
  const hemi = { intensity: 0 };
  const viewport = { innerWidth: 800, innerHeight: 600 };
  const cameraRig = new CameraRig(new PerspectiveCamera(42, 4 / 3, 0.1, 60), hemi, { rig: { setLayout() {} } }, viewport);
  const view = fakeView();
  const rigHits: Fixture['rigHits'] = { rig: NONE, pod: NONE };
  const rig: Fixture['rig'] = {
    wheelTakes: false,
    moveResult: 'idle',
    calls: [],
    pickDistance: () => rigHits.rig,
    podHitDistance: () => rigHits.pod,
    handleDown(_c, p) {
      this.calls.push(`down ${p.x},${p.y}`);
      return rigHits.rig != null;
    },
    handleMove() {
      return this.moveResult;
    },
    handleUp() {
      this.calls.push('up');
    },
    handleWheel() {
      return this.wheelTakes;
    },
  };
  const props: Fixture['props'] = {
    hit: NONE,
    dragging: false,
    over: false,
    calls: [],
    get isDragging() {
      return this.dragging;
    },
    nearestHitDistance() {
      return this.hit;
    },
    handleDown(e) {
      if (e.pointerType === 'mouse' && e.button !== 0) return false;
      this.dragging = true;
      this.calls.push('down');
      return true;
    },
    handleMove() {
      this.calls.push('move');
    },
    handleHover() {
      return this.over;
    },
    handleUp() {
      this.dragging = false;
      this.calls.push('up');
    },
    toggleLyingAt() {
      this.calls.push('toggle');
      return true;
    },
  };
  const clock = { now: 100000 };
  const router = new PointerRouter(view, cameraRig, { resume() {} }, { rig, props }, {
    viewport,
    now: () => clock.now,
  });
  return { router, cameraRig, hemi, view, rigHits, rig, props, clock };
}

function ev(pointerId: number, x: number, y: number, timeStamp: number, pointerType = 'mouse', button = 0): RoutedPointerEvent {
  return { pointerId, clientX: x, clientY: y, timeStamp, pointerType, button };
}

function wheel(deltaY: number, opts: { mode?: number; ctrl?: boolean } = {}) {
  return { clientX: 400, clientY: 300, deltaY, deltaMode: opts.mode ?? 0, ctrlKey: opts.ctrl ?? false, preventDefault: vi.fn() };
}

describe('PointerRouter', () => {
  it('pinches from zoom 1.4: spreading 200 → 400 px gives 0.75, back to 200 px gives 1.4', () => {
    const f = makeFixture();
    f.cameraRig.currentZoom = 1.4;
    f.router.onPointerDown(ev(1, 300, 300, 0, 'touch'));
    f.router.onPointerDown(ev(2, 500, 300, 10, 'touch'));
    f.router.onPointerMove(ev(2, 700, 300, 20, 'touch'));
    expect(f.cameraRig.targetZoom).toBe(0.75);
    f.router.onPointerMove(ev(2, 500, 300, 30, 'touch'));
    expect(f.cameraRig.targetZoom).toBeCloseTo(1.4, 12);
    // The orbiting first finger lifted during the pinch: its inertia is dropped.
    f.cameraRig.yawVelocity = 3;
    f.router.onPointerUp(ev(1, 300, 300, 500, 'touch'));
    expect(f.cameraRig.yawVelocity).toBe(0);
  });

  it('lets a second pointer take over a drag, ending the first cleanly, but never pinch', () => {
    const f = makeFixture();
    f.props.hit = 3;
    f.router.onPointerDown(ev(1, 100, 100, 0, 'touch'));
    expect(f.view.captured).toEqual(new Set([1]));

    f.props.hit = NONE;
    f.router.onPointerDown(ev(2, 300, 100, 10, 'touch'));
    f.router.onPointerMove(ev(2, 500, 100, 20, 'touch'));
    expect(f.cameraRig.targetZoom).toBe(1); // no pinch
    expect(f.props.calls).toEqual(['down']); // a pointer that does not own the drag moves nothing

    f.rigHits.rig = 2;
    f.rigHits.pod = 2;
    f.router.onPointerDown(ev(3, 600, 200, 30, 'touch'));
    expect(f.props.calls).toEqual(['down', 'up']);
    expect(f.rig.calls).toEqual(['up', 'down 600,200']);
    expect(f.view.captured).toEqual(new Set([3]));

    f.router.onPointerUp(ev(1, 100, 100, 40, 'touch')); // the old drag pointer no longer ends anything
    expect(f.rig.calls).toEqual(['up', 'down 600,200']);
    f.router.onPointerUp(ev(3, 600, 200, 50, 'touch'));
    expect(f.rig.calls).toEqual(['up', 'down 600,200', 'up']);
    expect(f.view.captured.size).toBe(0);
    expect(f.view.style.cursor).toBe('default');
  });

  it.each([
    ['a tap shorter than 90 ms', 80, 0],
    ['a fast flick', 200, 7],
  ])('leaves inertia after %s', (_name, releaseAt, speed) => {
    const f = makeFixture();
    f.router.onPointerDown(ev(1, 400, 300, 0));
    f.router.onPointerMove(ev(1, 100, 300, 40));
    f.router.onPointerMove(ev(1, -200, 300, 60));
    f.router.onPointerUp(ev(1, -200, 300, releaseAt));
    expect(Math.hypot(f.cameraRig.yawVelocity, f.cameraRig.liftVelocity)).toBeCloseTo(speed, 10);
    expect(f.cameraRig.orbiting).toBe(false);
    expect(f.view.style.cursor).toBe('grab');
  });

  it('resets the view on a double tap, keeping the hemisphere light; a third tap does not', () => {
    const f = makeFixture();
    f.cameraRig.setTargetZoom(1.4);
    f.router.onPointerDown(ev(1, 200, 200, 1000, 'touch'));
    f.router.onPointerMove(ev(1, 260, 250, 1100, 'touch'));
    f.router.onPointerUp(ev(1, 260, 250, 1150, 'touch'));
    expect(f.cameraRig.targetYaw).not.toBe(0);

    f.router.onPointerDown(ev(2, 210, 215, 1300, 'touch'));
    expect([f.cameraRig.targetYaw, f.cameraRig.targetLift, f.cameraRig.targetZoom]).toEqual([0, 0, 1]);
    expect(f.hemi.intensity).toBeCloseTo(1, 12);
    f.router.onPointerUp(ev(2, 210, 215, 1350, 'touch'));

    f.cameraRig.setTargetZoom(1.2);
    f.router.onPointerDown(ev(3, 210, 215, 1400, 'touch'));
    expect(f.cameraRig.targetZoom).toBeCloseTo(1.2, 12);
  });

  it('turns a knob with the wheel instead of zooming, and zooms elsewhere', () => {
    const f = makeFixture();
    f.rig.wheelTakes = true;
    const overKnob = wheel(100);
    f.router.onWheel(overKnob);
    expect(f.cameraRig.targetZoom).toBe(1);
    expect(overKnob.preventDefault).toHaveBeenCalled();

    f.rig.wheelTakes = false;
    const elsewhere = wheel(100, { ctrl: true });
    f.router.onWheel(elsewhere);
    expect(f.cameraRig.targetZoom).toBe(1.5);
    expect(elsewhere.preventDefault).toHaveBeenCalled();
  });

  it('ignores a double-click within 1.2 s of a touch press', () => {
    const f = makeFixture();
    f.router.onDoubleClick({ clientX: 10, clientY: 10 });
    expect(f.props.calls).toEqual(['toggle']);
    f.router.onPointerDown(ev(1, 10, 10, 0, 'touch'));
    f.router.onPointerUp(ev(1, 10, 10, 50, 'touch'));
    f.clock.now += 1199;
    f.router.onDoubleClick({ clientX: 10, clientY: 10 });
    expect(f.props.calls).toEqual(['toggle']);
    f.clock.now += 1;
    f.router.onDoubleClick({ clientX: 10, clientY: 10 });
    expect(f.props.calls).toEqual(['toggle', 'toggle']);
  });

  it.each([
    ['idle over a prop', 'idle', true, 'grab'],
    ['idle over nothing', 'idle', false, 'default'],
    ['over a knob', 'hover', false, 'pointer'],
    ['dragging a control', 'dragging', true, 'grabbing'],
  ] as const)('sets the hover cursor %s', (_name, rigState, overProp, cursor) => {
    const f = makeFixture();
    f.rig.moveResult = rigState;
    f.props.over = overProp;
    f.router.onPointerMove(ev(1, 50, 50, 0));
    expect(f.view.style.cursor).toBe(cursor);
  });

  it('opens the swan menu on a towel press and hides it on every press', () => {
    const f = makeFixture();
    const calls: string[] = [];
    const menu = { show: (x: number, y: number) => void calls.push(`show ${x},${y}`), hide: () => void calls.push('hide') };
    f.router.targets.swanMenu = menu;
    f.router.targets.towels = { hitTowelStack: () => ({ distance: 2.04, index: 2 }) };
    f.props.hit = 2;
    f.router.onPointerDown(ev(1, 790, 100, 0));
    expect(f.router.pendingTowel).toBe(2);
    expect(calls).toEqual(['hide', 'show 790,100']);
    expect(f.view.style.cursor).toBe('pointer');
    expect(f.props.calls).toEqual([]);
    f.router.onPointerUp(ev(1, 790, 100, 50));

    f.router.targets.towels = undefined;
    f.router.onPointerDown(ev(1, 100, 100, 100));
    expect(calls).toEqual(['hide', 'show 790,100', 'hide']);
  });
});

describe('PointerRouter, a pointer capture lost without a release', () => {
  /**
   * The router installed on a view that behaves as the browser does: it delivers events to the
   * installed listeners and reports the loss of a capture right after the event during which the
   * capture was released (by the router itself, or implicitly at a release or cancel).
   */
  function wired() {
    const f = makeFixture();
    /** Where the next events happen; by default each pointer has its own spot, 10 px further right each event. */
    let at: ((id: number, time: number) => { x: number; y: number }) | null = null;
    const listeners = new Map<string, (e: Event) => void>();
    f.view.addEventListener = (type: string, listener: (e: Event) => void) => void listeners.set(type, listener);
    const lost: number[] = [];
    f.view.releasePointerCapture = (id: number) => {
      if (f.view.captured.delete(id)) lost.push(id);
    };
    f.router.install();
    let time = 0;
    const deliver = (type: string, id: number, pointerType: string) =>
      listeners.get(type)?.({
        ...ev(id, at?.(id, time).x ?? 100 + 40 * id + time / 10, at?.(id, time).y ?? 300, (time += 100), pointerType),
      } as unknown as Event);
    function fire(type: string, id: number, pointerType: string): void {
      deliver(type, id, pointerType);
      if ((type === 'pointerup' || type === 'pointercancel') && f.view.captured.delete(id)) lost.push(id);
      while (lost.length > 0) deliver('lostpointercapture', lost.shift()!, pointerType);
    }
    /** One step: "down <id> <pointer type> <rig|prop|nothing>", "move <id>", "up <id>", "cancel <id>", "lost <id>". */
    function step(line: string): void {
      const [what, idText, pointerType = 'touch', target = 'nothing'] = line.split(' ');
      const id = Number(idText);
      if (what === 'down') {
        f.rigHits.rig = f.rigHits.pod = target === 'rig' ? 2 : NONE;
        f.props.hit = target === 'prop' ? 2 : NONE;
        fire('pointerdown', id, pointerType);
      } else if (what === 'lost') {
        // The browser takes the capture away (focus gone, touch taken), or the pointer had only
        // the implicit capture of a touch, which the fake view does not keep.
        f.view.captured.delete(id);
        deliver('lostpointercapture', id, pointerType);
      } else {
        fire({ move: 'pointermove', up: 'pointerup', cancel: 'pointercancel' }[what]!, id, pointerType);
      }
    }
    return { f, step, place: (where: typeof at) => void (at = where) };
  }

  // name, steps, rig or prop drags ended, what a fresh touch on nothing starts afterwards
  const rows: [string, string[], number, 'orbit' | 'pinch' | 'nothing'][] = [
    ['a released rig drag ends once', ['down 1 mouse rig', 'move 1 mouse', 'up 1 mouse'], 1, 'orbit'],
    ['a rig drag whose capture is lost ends', ['down 1 mouse rig', 'move 1 mouse', 'lost 1 mouse'], 1, 'orbit'],
    ['a lost rig drag ends once when its release comes late', ['down 1 pen rig', 'lost 1 pen', 'move 1 pen', 'up 1 pen'], 1, 'orbit'],
    ['a cancelled prop drag ends once', ['down 1 touch prop', 'move 1', 'cancel 1'], 1, 'orbit'],
    ['a prop drag whose capture is lost ends', ['down 1 touch prop', 'move 1', 'lost 1'], 1, 'orbit'],
    ['an orbit whose capture is lost ends', ['down 1 touch', 'move 1', 'lost 1'], 0, 'orbit'],
    ['a pinch whose fingers lose their captures ends', ['down 1', 'down 2', 'move 2', 'lost 2', 'lost 1'], 0, 'orbit'],
    [
      'a drag taken over ends once, and the first pointer is still down',
      ['down 1 pen rig', 'down 2 touch prop', 'move 2', 'up 2'],
      2,
      'pinch',
    ],
    ['a loss for a pointer never pressed ends nothing', ['down 1 mouse rig', 'lost 5', 'move 1 mouse'], 0, 'nothing'],
  ];
  it.each(rows)('%s', (_name, steps, ended, next) => {
    const { f, step } = wired();
    for (const line of steps) step(line);
    expect(f.rig.calls.filter((c) => c === 'up')).toHaveLength(ended);
    if (ended > 0) {
      expect(f.props.isDragging).toBe(false);
      expect(f.view.captured.size).toBe(0);
    }
    // A pointer the router still counts as down turns a fresh touch into a pinch.
    const { targetYaw, targetZoom } = f.cameraRig;
    step('down 9 touch');
    step('move 9');
    const started = f.cameraRig.targetYaw !== targetYaw ? 'orbit' : f.cameraRig.targetZoom !== targetZoom ? 'pinch' : 'nothing';
    expect(started).toBe(next);
  });


  describe('with the real control rig', () => {
    useRandom(7, 'all');
    useCanvases(silentCanvas, 'all');

    it.each([
      ['released', ['up 1 mouse']],
      ['cancelled', ['cancel 1 mouse']],
      ['whose capture is lost', ['lost 1 mouse']],
      ['whose capture is lost before a late release', ['lost 1 mouse', 'up 1 mouse']],
    ])('counts a joystick drag %s once and springs the stick back', (_name, ending) => {
      const { f, step, place } = wired();
      const state = createSimState();
      const rig = new ControlRig(state, { click() {} }, { width: 800, height: 600 });
      rig.group.updateMatrixWorld(true);
      f.router.targets.rig = rig;
      const [jets] = rig.joysticks;
      const ball = jets.ball.getWorldPosition(new Vector3()).project(f.cameraRig.camera);
      const press = { x: (ball.x * 0.5 + 0.5) * 800, y: (-ball.y * 0.5 + 0.5) * 600 };
      // Pressed on the ball, then every later event 100 px higher: JETS goes from 0.4 to 0.9.
      place(() => press);
      step('down 1 mouse');
      place(() => ({ x: press.x, y: press.y - 100 }));
      step('move 1 mouse');
      expect(jets.targetTilt).toBeLessThan(0);
      for (const line of ending) step(line);
      step('move 1 mouse');

      expect(state.jets).toBeCloseTo(0.9, 12);
      expect(state.knobsTurned).toBe(1);
      expect(jets.targetTilt).toBe(0);
      expect(f.view.captured.size).toBe(0);
    });
  });
});

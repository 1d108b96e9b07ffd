import { Box3, Box3Helper, Color, Vector3, type BufferGeometry, type LineBasicMaterial, type Object3D } from 'three';
import type { CameraRig } from './cameraRig';
import type { PropPlacer } from './propPlacer';
import { tagsOf } from '../scene/tags';

/** A view key orbits as far as a drag of this many pixels. */
const ORBIT_KEY_PIXELS = 30;
/** A move key carries the chosen prop this far over the floor, metres; with Shift, a fifth of it. */
const MOVE_STEP = 0.25;
const FINE_MOVE_FACTOR = 0.2;
/** The chosen prop's outline, in the overlay's gold. */
const OUTLINE_COLOUR = new Color('#f2c968');
/** The outline draws over everything, so a prop behind another still shows which it is. */
const OUTLINE_RENDER_ORDER = 10;

/** What the view's name tells a screen reader: its keys. */
export const VIEW_LABEL =
  'Spa room. Arrow keys orbit, plus and minus or Page Up and Page Down zoom, Home resets the view. ' +
  'N and P choose the next or previous prop; the arrow keys then move it, Enter lays a candle down or ' +
  "stands it up and opens a towel stack's menu, Escape lets go. C opens the control console, Q cycles the quality.";

/** The names a prop's object carries, turned into the words a user reads. */
const KIND_NAMES: Record<string, string> = {
  bench: 'Bench',
  puddle: 'Puddle',
  candle: 'Candle',
  duck: 'Duck',
  'shelf rolledTowel': 'Rolled towel',
  'shelf towelStack': 'Towel stack',
  'shelf bottle': 'Bottle',
  'shelf soapDispenser': 'Soap dispenser',
  'shelf jugVase': 'Jug vase',
  'shelf driedStemsVase': 'Vase of dried stems',
  'shelf floweringPlant': 'Flowering plant',
};

/**
 * Names for the props in the placer's order: "Candle 3", "Duck", "Bottle 2". A kind that comes more
 * than once is numbered in the order of the list.
 */
export function propNames(objects: readonly Object3D[]): string[] {
  const kinds = objects.map((obj) => {
    const kind = obj.name.replace(/\d+$/, '');
    return KIND_NAMES[kind] ?? (kind || 'Prop');
  });
  const seen = new Map<string, number>();
  return kinds.map((kind) => {
    const total = kinds.filter((k) => k === kind).length;
    const n = (seen.get(kind) ?? 0) + 1;
    seen.set(kind, n);
    return total > 1 ? `${kind} ${n}` : kind;
  });
}

/** A folded towel stack: the prop that holds it, and its index among the stacks. */
export interface KeyTowelStack {
  readonly mesh: Object3D;
  readonly done: boolean;
}

/** What the view's keys reach besides the camera and the props. */
export interface KeyViewTargets {
  readonly towelStacks: readonly KeyTowelStack[];
  /** Opens the swan menu for the stack at a window position, the focus on "Make a swan". */
  openSwanMenu(index: number, x: number, y: number): void;
  openConsole(): void;
  /** Cycles the quality level as a press on the mirror does; returns the new level's name. */
  cycleQuality(): string;
  resume(): void;
}

/** The 3D view as the keys reach it: the canvas, which takes the focus. */
export interface KeyViewElement {
  tabIndex: number;
  setAttribute(name: string, value: string): void;
  addEventListener(type: string, listener: (event: Event) => void): void;
}

/**
 * The 3D view from the keyboard: a Tab stop named by its keys. Arrows orbit and the zoom keys zoom,
 * with the camera easing as after the mouse; N and P choose a prop (said in a polite live region,
 * outlined in the picture), whose arrows then move it as a drag does; Enter lays a candle down or
 * stands it up, or opens a towel stack's menu.
 */
export class KeyView {
  /** The chosen prop's index in the placer's list, −1 for none. */
  chosen = -1;
  readonly names: string[];
  private focused = false;
  private readonly outline: Box3Helper;
  private readonly box = new Box3();
  private readonly partBox = new Box3();
  private readonly scratch = new Vector3();
  /** Each towel stack's holder, taken at the start: a folded stack's box leaves the scene. */
  private readonly stackHolders: (Object3D | null)[];

  constructor(
    private readonly view: KeyViewElement,
    private readonly cameraRig: CameraRig,
    private readonly placer: PropPlacer,
    private readonly targets: KeyViewTargets,
    private readonly announcer: { textContent: string | null },
    scene: Object3D,
    private readonly viewport: { innerWidth: number; innerHeight: number } = window,
  ) {
    this.names = propNames(placer.items.map((item) => item.obj));
    this.stackHolders = targets.towelStacks.map((stack) => stack.mesh.parent);
    this.outline = new Box3Helper(this.box, OUTLINE_COLOUR);
    const material = this.outline.material as LineBasicMaterial;
    material.depthTest = false;
    material.fog = false;
    material.toneMapped = false;
    this.outline.renderOrder = OUTLINE_RENDER_ORDER;
    this.outline.visible = false;
    this.outline.name = 'chosen prop outline';
    scene.add(this.outline);
  }

  install(): void {
    const view = this.view;
    view.tabIndex = 0;
    view.setAttribute('role', 'application');
    view.setAttribute('aria-roledescription', '3D view');
    view.setAttribute('aria-label', VIEW_LABEL);
    view.addEventListener('keydown', (e) => this.onKey(e as KeyboardEvent));
    view.addEventListener('focus', () => {
      this.focused = true;
    });
    view.addEventListener('blur', () => {
      this.focused = false;
    });
  }

  /** Per frame: the outline follows the chosen prop while the view has the focus. */
  update(): void {
    const item = this.placer.items[this.chosen];
    this.outline.visible = this.focused && item !== undefined;
    if (!this.outline.visible) return;
    this.fitBox(item.obj);
  }

  onKey(e: KeyboardEvent): void {
    if (e.ctrlKey || e.altKey || e.metaKey) return;
    const handled = this.handle(e.key, e.shiftKey);
    if (!handled) return;
    e.preventDefault();
    // The view's own Escape (letting go of a prop) closes nothing else.
    if (e.key === 'Escape') e.stopPropagation();
    this.targets.resume();
  }

  /** One key of the view; false for a key it leaves to the page. */
  handle(key: string, shift: boolean): boolean {
    const arrow = ARROWS[key];
    if (arrow) {
      if (this.chosen >= 0) this.moveChosen(arrow[0], arrow[1], shift);
      else this.cameraRig.orbitByKey(arrow[0] * ORBIT_KEY_PIXELS, arrow[1] * ORBIT_KEY_PIXELS);
      return true;
    }
    switch (key) {
      case '+':
      case '=':
      case 'PageUp':
        this.cameraRig.zoomByKey(true);
        return true;
      case '-':
      case '−':
      case 'PageDown':
        this.cameraRig.zoomByKey(false);
        return true;
      case 'Home':
        this.cameraRig.resetView();
        return true;
      case 'n':
      case 'N':
        this.choose(key === 'N' || shift ? -1 : 1);
        return true;
      case 'p':
      case 'P':
        this.choose(-1);
        return true;
      case 'Enter':
      case ' ':
        return this.act();
      case 'Escape':
        if (this.chosen < 0) return false;
        this.chosen = -1;
        this.say('No prop chosen. Arrow keys orbit the view.');
        return true;
      case 'c':
      case 'C':
        this.targets.openConsole();
        return true;
      case 'q':
      case 'Q':
        this.say(`Quality ${this.targets.cycleQuality().toUpperCase()}`);
        return true;
      default:
        return false;
    }
  }

  /** The next (step 1) or previous (−1) prop that can be chosen, wrapping round. */
  choose(step: number): void {
    const count = this.placer.items.length;
    let i = this.chosen;
    for (let tries = 0; tries < count; tries++) {
      i = (((i + step) % count) + count) % count;
      if (this.choosable(i)) break;
    }
    if (!this.choosable(i)) return;
    this.chosen = i;
    this.say(this.describe(i));
  }

  /** What a user hears about the prop: its name and what its keys do. */
  describe(index: number): string {
    const name = this.names[index];
    if (this.towelStackAt(index) >= 0) return `${name}. Enter offers Make a swan.`;
    if (this.placer.isCandle(index)) {
      return `${name}. Arrow keys move it, Enter ${this.placer.items[index].lying ? 'stands it up' : 'lays it down'}.`;
    }
    return `${name}. Arrow keys move it.`;
  }

  /** An empty holder (its towel folded into a swan) has nothing to show or move. */
  private choosable(index: number): boolean {
    const obj = this.placer.items[index]?.obj;
    if (!obj) return false;
    return !this.targets.towelStacks.some((stack, i) => stack.done && this.stackHolders[i] === obj);
  }

  /** The index among the towel stacks of a folded stack the prop holds, −1 if it holds none. */
  private towelStackAt(index: number): number {
    const obj = this.placer.items[index]?.obj;
    return this.targets.towelStacks.findIndex((stack, i) => !stack.done && this.stackHolders[i] === obj);
  }

  private act(): boolean {
    const index = this.chosen;
    if (index < 0) return false;
    const stack = this.towelStackAt(index);
    if (stack >= 0) {
      const at = this.screenPoint(this.placer.items[index].obj);
      this.targets.openSwanMenu(stack, at.x, at.y);
      return true;
    }
    if (this.placer.toggleLying(index)) {
      this.say(`${this.names[index]} ${this.placer.items[index].lying ? 'lies down' : 'stands up'}.`);
      return true;
    }
    return false;
  }

  /**
   * Carries the chosen prop along the floor: up the screen is away from the camera, right is to its
   * right. A folded towel stack keeps its spot, as it does under the pointer.
   */
  private moveChosen(right: number, down: number, fine: boolean): void {
    if (this.towelStackAt(this.chosen) >= 0) return;
    const theta = this.cameraYaw();
    const step = MOVE_STEP * (fine ? FINE_MOVE_FACTOR : 1);
    // The camera looks along (−sin θ, −cos θ) over the floor; its right is (cos θ, −sin θ).
    const dx = (right * Math.cos(theta) + down * Math.sin(theta)) * step;
    const dz = (-right * Math.sin(theta) + down * Math.cos(theta)) * step;
    const p = this.placer.items[this.chosen].obj.position;
    this.placer.moveItemTo(this.chosen, p.x + dx, p.z + dz);
  }

  /** The camera's angle about the look target, from where it stands. */
  private cameraYaw(): number {
    const camera = this.cameraRig.camera;
    const dir = camera.getWorldDirection(this.scratch);
    return Math.atan2(-dir.x, -dir.z);
  }

  private screenPoint(obj: Object3D): { x: number; y: number } {
    this.fitBox(obj);
    const p = this.box.getCenter(this.scratch).project(this.cameraRig.camera);
    return {
      x: (p.x * 0.5 + 0.5) * this.viewport.innerWidth,
      y: (-p.y * 0.5 + 0.5) * this.viewport.innerHeight,
    };
  }

  /** The box of what shows of a prop: its invisible hit proxies left out, unless it is nothing else. */
  private fitBox(obj: Object3D): void {
    obj.updateWorldMatrix(true, true);
    this.box.makeEmpty();
    obj.traverse((part) => {
      const geometry = (part as Object3D & { geometry?: BufferGeometry }).geometry;
      if (!geometry || tagsOf(part).hitProxy === true) return;
      if (geometry.boundingBox === null) geometry.computeBoundingBox();
      this.box.union(this.partBox.copy(geometry.boundingBox!).applyMatrix4(part.matrixWorld));
    });
    if (this.box.isEmpty()) this.box.setFromObject(obj);
  }

  private say(text: string): void {
    // Emptied first, so that the same words said twice are announced twice.
    this.announcer.textContent = '';
    this.announcer.textContent = text;
  }
}

/** Each arrow as (right, down) on the screen. */
const ARROWS: Record<string, [number, number]> = {
  ArrowLeft: [-1, 0],
  ArrowRight: [1, 0],
  ArrowUp: [0, -1],
  ArrowDown: [0, 1],
};

import type { PerspectiveCamera, Raycaster, Vector2 } from 'three';
import type { CameraRig } from './cameraRig';
import { PointerPick, type ClientPosition, type ViewportSize } from './pointer';
import { dragsWith } from './propPlacer';

/** A towel stack may lie this far behind the nearest hit and still take the press. */
const TOWEL_TOLERANCE = 0.05;
/** A release this soon after the press is a tap, not a flick. */
const FLING_CUTOFF_MS = 90;
const DOUBLE_TAP_MS = 320;
const DOUBLE_TAP_PX = 30;
/** Touch screens send a synthetic double-click after two taps; it must not lay candles down. */
const DBLCLICK_AFTER_TOUCH_MS = 1200;


/** A distance along the pick ray in metres; absent when nothing was hit. */
export type HitDistance = number | null | undefined;

/** A window position in pixels, as the rig takes it. */
export interface ScreenPoint {
  x: number;
  y: number;
}

export interface RoutedPointerEvent extends ClientPosition {
  readonly pointerId: number;
  readonly pointerType: string;
  readonly button: number;
  readonly timeStamp: number;
}

export interface RoutedWheelEvent extends ClientPosition {
  readonly deltaY: number;
  readonly deltaMode: number;
  readonly ctrlKey: boolean;
  preventDefault(): void;
}

/** The 3D view: the renderer's canvas fits this. */
export interface PointerView {
  readonly style: { cursor: string };
  setPointerCapture(pointerId: number): void;
  releasePointerCapture(pointerId: number): void;
  hasPointerCapture(pointerId: number): boolean;
  addEventListener(type: string, listener: (event: Event) => void, options?: AddEventListenerOptions | boolean): void;
}

export type RigMoveResult = 'idle' | 'hover' | 'dragging';

/** The control rig's hit tests and input. */
export interface RigTarget {
  pickDistance(ray: Raycaster): HitDistance;
  podHitDistance(ray: Raycaster): HitDistance;
  handleDown(camera: PerspectiveCamera, pointer: ScreenPoint, ray: Raycaster): boolean;
  handleMove(camera: PerspectiveCamera, pointer: ScreenPoint, ray: Raycaster): RigMoveResult;
  handleUp(): void;
  handleWheel(ray: Raycaster, deltaY: number): boolean;
}

/** The prop placer's hit test, drag, hover (true over a prop) and candle lying toggle. */
export interface PropTarget {
  readonly isDragging: boolean;
  nearestHitDistance(ndc: Vector2): HitDistance;
  handleDown(event: RoutedPointerEvent, ndc: Vector2, view: PointerView): boolean;
  handleMove(ndc: Vector2, view: PointerView): void;
  handleHover(ndc: Vector2, view: PointerView): boolean;
  handleUp(view: PointerView): void;
  toggleLyingAt(ndc: Vector2): boolean;
}

export interface MirrorTarget {
  hitMirrorDistance(ray: Raycaster): HitDistance;
}

export interface TowelHit {
  distance: number;
  index: number;
}

export interface TowelTarget {
  hitTowelStack(ray: Raycaster): TowelHit | null | undefined;
}

export interface QualityCycler {
  cycleQualityLevel(): void;
}

export interface ConsoleTarget {
  openConsole(): void;
}

/** The "Make a swan" menu: shown beside a press at a window position, hidden by any other press. */
export interface SwanMenuTarget {
  show(x: number, y: number): void;
  hide(): void;
}

export interface SoundResume {
  resume(): unknown;
}

/**
 * Everything a press can land on. Only the rig is needed from the start; each other target
 * joins when its part of the scene exists (the console after the overlay is wired, for instance)
 * and takes its fixed place in the press order without any change to the routing.
 */
export interface RouterTargets {
  rig: RigTarget;
  props?: PropTarget;
  mirror?: MirrorTarget;
  towels?: TowelTarget;
  quality?: QualityCycler;
  console?: ConsoleTarget;
  swanMenu?: SwanMenuTarget;
}

/** The hit distances of one press; absent ones count as infinitely far. */
export interface PressHits {
  prop: HitDistance;
  rig: HitDistance;
  pod: HitDistance;
  mirror: HitDistance;
  towel: HitDistance;
}

export interface PressInput {
  hits: PressHits;
  pointerType: string;
  button: number;
  /** A rig or prop drag was in progress when this press came. */
  captureActive: boolean;
  /** Pointers down on the view, this one included. */
  activeCount: number;
  /** The rig or the placer already turned this press down. */
  rigRefused?: boolean;
  propRefused?: boolean;
}

export type PressTarget = 'console' | 'mirror' | 'towel' | 'rig' | 'prop' | 'pod' | 'pinch' | 'orbit' | 'none';

function far(d: HitDistance): number {
  return d ?? Infinity;
}

/**
 * Which single target takes a press. The nearest hit wins; exact ties go to the mirror, then a
 * towel stack (which may even lie a little behind), then a rig control, a prop and a pod's body.
 * A press no target takes orbits or pinches, unless a drag owns the view already.
 */
export function routePress(input: PressInput): PressTarget {
  const { hits } = input;
  const touch = input.pointerType === 'touch';
  // Touch presses on a pod open the console: fingers are too coarse for the 3D sticks and knobs.
  if (touch && !input.captureActive && hits.pod != null) return 'console';

  const p = far(hits.prop);
  const r = far(hits.rig);
  const b = far(hits.pod);
  const m = far(hits.mirror);
  const t = far(hits.towel);
  const n = Math.min(p, r, b, m, t);
  if (n !== Infinity) {
    if (n === m) return 'mirror';
    if (t <= n + TOWEL_TOLERANCE) return 'towel';
    if (n === r && !input.rigRefused) return 'rig';
    if (n === p && !input.propRefused && dragsWith(input.pointerType, input.button)) return 'prop';
    if (n === b) return 'pod';
  }
  // A second pointer during a drag may take over the drag above, but never starts a gesture.
  if (input.captureActive) return 'none';
  if (input.activeCount >= 2) return 'pinch';
  if (input.activeCount === 1) return 'orbit';
  return 'none';
}

export interface PointerRouterOptions {
  viewport?: ViewportSize;
  /** The page's high-resolution clock in milliseconds. */
  now?: () => number;
}

/**
 * Routes every press, move, release, double-click and wheel event on the 3D view: to one
 * target (mirror, towel stack, rig control, prop, pod), to the orbit camera, or to a pinch.
 */
export class PointerRouter {
  /** The towel stack whose swan menu is open, −1 for none; the swan button reads and clears it. */
  pendingTowel = -1;

  private readonly pick: PointerPick;
  private readonly now: () => number;
  private readonly camera: PerspectiveCamera;
  /** Scratch window position handed to the rig. */
  private readonly pointer: ScreenPoint = { x: 0, y: 0 };
  private readonly hits: PressHits = { prop: null, rig: null, pod: null, mirror: null, towel: null };
  private towelHit: TowelHit | null = null;

  /** Every pointer down on the view with its last position, in press order. */
  private readonly activePointers = new Map<number, ScreenPoint>();
  private captureActive = false;
  private capturedPointer: number | null = null;
  private pinching = false;
  private pinchStartDistance = 0;
  private pinchStartZoom = 1;
  private orbitPointer: number | null = null;
  private lastX = 0;
  private lastY = 0;
  private lastMoveTime = 0;
  private orbitPressTime = 0;
  private lastTapTime = 0;
  private lastTapX = 0;
  private lastTapY = 0;
  /** None yet, so a mouse double-click right after the page opens still counts. */
  private lastTouchPressTime = -Infinity;
  /**
   * Pointers still down whose capture this router gave up itself, when another pointer took their
   * drag over: the capture loss that the browser reports for them afterwards is no release.
   */
  private readonly releasedCaptures = new Set<number>();

  constructor(
    private readonly view: PointerView,
    private readonly cameraRig: CameraRig,
    private readonly sound: SoundResume,
    readonly targets: RouterTargets,
    options: PointerRouterOptions = {},
  ) {
    this.now = options.now ?? (() => performance.now());
    this.camera = cameraRig.camera;
    this.pick = new PointerPick(this.camera, options.viewport ?? window);
  }

  get pointerRay(): Raycaster {
    return this.pick.pointerRay;
  }

  get pointerNdc(): Vector2 {
    return this.pick.pointerNdc;
  }

  /** Listens on the view; the wheel handler is not passive so it can stop the page scrolling. */
  install(): void {
    const view = this.view;
    view.style.cursor = 'grab';
    view.addEventListener('pointerdown', (e) => this.onPointerDown(e as PointerEvent));
    view.addEventListener('pointermove', (e) => this.onPointerMove(e as PointerEvent));
    view.addEventListener('pointerup', (e) => this.onPointerUp(e as PointerEvent));
    view.addEventListener('pointercancel', (e) => this.onPointerUp(e as PointerEvent));
    view.addEventListener('lostpointercapture', (e) => this.onLostPointerCapture(e as PointerEvent));
    view.addEventListener('dblclick', (e) => this.onDoubleClick(e as MouseEvent));
    view.addEventListener('wheel', (e) => this.onWheel(e as WheelEvent), { passive: false });
    view.addEventListener('contextmenu', (e) => e.preventDefault());
  }

  onPointerDown(e: RoutedPointerEvent): void {
    this.sound.resume();
    this.pick.updatePointerRay(e);
    this.activePointers.set(e.pointerId, { x: e.clientX, y: e.clientY });
    if (e.pointerType === 'touch') this.lastTouchPressTime = this.now();
    // The menu is a separate element, so a press here is always outside it.
    this.targets.swanMenu?.hide();
    this.gatherHits();

    const captureAtPress = this.captureActive;
    let rigRefused = false;
    let propRefused = false;
    for (;;) {
      const target = routePress({
        hits: this.hits,
        pointerType: e.pointerType,
        button: e.button,
        captureActive: captureAtPress,
        activeCount: this.activePointers.size,
        rigRefused,
        propRefused,
      });
      switch (target) {
        case 'console':
        case 'pod':
          this.targets.console?.openConsole();
          return;
        case 'mirror':
          this.targets.quality?.cycleQualityLevel();
          this.view.style.cursor = 'grabbing';
          return;
        case 'towel':
          this.pendingTowel = this.towelHit?.index ?? -1;
          this.targets.swanMenu?.show(e.clientX, e.clientY);
          this.view.style.cursor = 'pointer';
          return;
        case 'rig':
          this.endTakenOverDrag();
          this.setPointer(e);
          if (this.targets.rig.handleDown(this.camera, this.pointer, this.pick.pointerRay)) {
            this.startCaptureDrag(e.pointerId);
            return;
          }
          rigRefused = true;
          break;
        case 'prop':
          this.endTakenOverDrag();
          if (this.targets.props?.handleDown(e, this.pick.pointerNdc, this.view)) {
            this.startCaptureDrag(e.pointerId);
            return;
          }
          propRefused = true;
          break;
        case 'pinch':
          this.pinching = true;
          this.pinchStartDistance = this.pinchDistance();
          this.pinchStartZoom = this.cameraRig.currentZoom;
          return;
        case 'orbit':
          this.startOrbit(e);
          return;
        case 'none':
          return;
      }
    }
  }

  onPointerMove(e: RoutedPointerEvent): void {
    this.pick.updatePointerRay(e);
    const known = this.activePointers.get(e.pointerId);
    if (known) {
      known.x = e.clientX;
      known.y = e.clientY;
    }
    if (this.captureActive && e.pointerId !== this.capturedPointer) return;

    if (this.pinching && this.activePointers.size >= 2) {
      // Spreading the fingers lowers the factor: the camera comes closer.
      if (this.pinchStartDistance > 0) {
        this.cameraRig.setTargetZoom((this.pinchStartZoom * this.pinchStartDistance) / this.pinchDistance());
      }
      return;
    }

    if (e.pointerId === this.orbitPointer) {
      this.cameraRig.orbitBy(e.clientX - this.lastX, e.clientY - this.lastY, (e.timeStamp - this.lastMoveTime) / 1000);
      this.lastMoveTime = e.timeStamp;
      this.lastX = e.clientX;
      this.lastY = e.clientY;
      return;
    }

    const props = this.targets.props;
    if (props?.isDragging) {
      props.handleMove(this.pick.pointerNdc, this.view);
      return;
    }

    this.setPointer(e);
    const rigState = this.targets.rig.handleMove(this.camera, this.pointer, this.pick.pointerRay);
    if (rigState === 'idle') {
      const overProp = props ? props.handleHover(this.pick.pointerNdc, this.view) : false;
      this.view.style.cursor = overProp ? 'grab' : 'default';
    } else {
      this.view.style.cursor = rigState === 'hover' ? 'pointer' : 'grabbing';
    }
  }

  /** Release and cancel alike. */
  onPointerUp(e: RoutedPointerEvent): void {
    this.releasedCaptures.delete(e.pointerId);
    if (e.pointerId === this.orbitPointer) {
      this.orbitPointer = null;
      const fling = e.timeStamp - this.orbitPressTime >= FLING_CUTOFF_MS && !this.pinching;
      this.cameraRig.releaseOrbit(fling);
      this.view.style.cursor = 'grab';
    }
    this.activePointers.delete(e.pointerId);
    if (this.pinching && this.activePointers.size < 2) this.pinching = false;
    if (this.activePointers.size < 2) this.pinchStartDistance = 0;
    if (this.captureActive && e.pointerId === this.capturedPointer) {
      this.finishCaptureDrag();
      this.view.style.cursor = 'default';
    }
  }

  /**
   * A pointer's capture was lost without its release (the window lost focus, the platform took the
   * touch, the capture was released elsewhere): whatever it was doing ends as a release would, so
   * no drag, orbit or pinch waits for a release that may never reach the view. The loss that
   * follows every release finds the pointer gone already and ends nothing a second time.
   */
  onLostPointerCapture(e: RoutedPointerEvent): void {
    if (this.releasedCaptures.delete(e.pointerId)) return;
    if (this.activePointers.has(e.pointerId)) this.onPointerUp(e);
  }

  /** The hook for laying candles down; both presses of the double-click were routed already. */
  onDoubleClick(e: ClientPosition): void {
    if (this.now() - this.lastTouchPressTime < DBLCLICK_AFTER_TOUCH_MS) return;
    this.pick.updatePointerRay(e);
    this.targets.props?.toggleLyingAt(this.pick.pointerNdc);
  }

  /** Over a knob the wheel turns it; anywhere else it zooms. Either way the page never scrolls. */
  onWheel(e: RoutedWheelEvent): void {
    this.pick.updatePointerRay(e);
    if (!this.targets.rig.handleWheel(this.pick.pointerRay, e.deltaY)) {
      this.cameraRig.zoomByWheel(e.deltaY, e.deltaMode, e.ctrlKey);
    }
    e.preventDefault();
  }

  private gatherHits(): void {
    const { rig, props, mirror, towels } = this.targets;
    const ray = this.pick.pointerRay;
    this.towelHit = towels?.hitTowelStack(ray) ?? null;
    this.hits.prop = props?.nearestHitDistance(this.pick.pointerNdc);
    this.hits.rig = rig.pickDistance(ray);
    this.hits.pod = rig.podHitDistance(ray);
    this.hits.mirror = mirror?.hitMirrorDistance(ray);
    this.hits.towel = this.towelHit?.distance;
  }

  private setPointer(e: ClientPosition): void {
    this.pointer.x = e.clientX;
    this.pointer.y = e.clientY;
  }

  private pinchDistance(): number {
    const it = this.activePointers.values();
    const a = it.next().value;
    const b = it.next().value;
    return a && b ? Math.hypot(b.x - a.x, b.y - a.y) : 0;
  }

  private startOrbit(e: RoutedPointerEvent): void {
    const isDoubleTap =
      e.pointerType === 'touch' &&
      e.timeStamp - this.lastTapTime < DOUBLE_TAP_MS &&
      Math.hypot(e.clientX - this.lastTapX, e.clientY - this.lastTapY) < DOUBLE_TAP_PX;
    if (isDoubleTap) {
      // A third tap right after must not count as another double tap.
      this.lastTapTime = 0;
      this.cameraRig.resetView();
    } else {
      this.lastTapTime = e.timeStamp;
      this.lastTapX = e.clientX;
      this.lastTapY = e.clientY;
    }
    this.orbitPointer = e.pointerId;
    this.lastX = e.clientX;
    this.lastY = e.clientY;
    this.lastMoveTime = e.timeStamp;
    this.orbitPressTime = e.timeStamp;
    this.cameraRig.beginOrbit();
    this.view.style.cursor = 'grabbing';
  }

  private startCaptureDrag(pointerId: number): void {
    this.captureActive = true;
    this.capturedPointer = pointerId;
    this.pinching = false;
    try {
      this.view.setPointerCapture(pointerId);
    } catch {
      // The pointer is already gone (or the event was synthetic); the drag still works in the view.
    }
  }

  /**
   * A second pointer takes over a drag: end the first one properly, so a joystick springs back
   * and a finished adjustment is counted, instead of the new press overwriting it mid-drag.
   */
  private endTakenOverDrag(): void {
    if (this.captureActive) this.finishCaptureDrag();
  }

  private finishCaptureDrag(): void {
    const pointerId = this.capturedPointer;
    this.capturedPointer = null;
    this.captureActive = false;
    this.targets.rig.handleUp();
    this.targets.props?.handleUp(this.view);
    if (pointerId !== null && this.view.hasPointerCapture(pointerId)) {
      // Taken over while still down: the pointer stays among the active ones until it is released.
      if (this.activePointers.has(pointerId)) this.releasedCaptures.add(pointerId);
      this.view.releasePointerCapture(pointerId);
    }
  }
}

import { Raycaster, Vector2, type Camera } from 'three';

/** The window's inner size in CSS pixels; `window` itself fits, tests pass a plain record. */
export interface ViewportSize {
  readonly innerWidth: number;
  readonly innerHeight: number;
}

/** A window position in CSS pixels from the top-left corner, as events carry it. */
export interface ClientPosition {
  readonly clientX: number;
  readonly clientY: number;
}

/**
 * The shared pick ray and the pointer in normalized device coordinates. The router sets both
 * first in every handler, so the rig and the prop placer always test the same line of sight.
 */
export class PointerPick {
  readonly pointerNdc = new Vector2();
  readonly pointerRay = new Raycaster();

  constructor(
    private readonly camera: Camera,
    private readonly viewport: ViewportSize,
  ) {}

  updatePointerRay(event: ClientPosition): void {
    this.pointerNdc.set(
      (event.clientX / this.viewport.innerWidth) * 2 - 1,
      -(event.clientY / this.viewport.innerHeight) * 2 + 1,
    );
    this.pointerRay.setFromCamera(this.pointerNdc, this.camera);
  }
}

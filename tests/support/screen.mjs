// Points on the screen. Tests name points in the page's own (CSS) pixels; X input needs screen
// pixels. One CSS pixel is `scale` device pixels (GDK_SCALE; 1 by default), and the page sits at an
// offset on the screen, found once by moving the pointer in and reading where the page saw it.

/** The screen pixel of page point { x, y }: rounded to the page's pixel, scaled, then moved by `offset`. */
export function toScreen({ x, y }, { offset, scale = 1 }) {
  return { x: Math.round(Math.round(x) * scale) + offset.x, y: Math.round(Math.round(y) * scale) + offset.y };
}

/** The page's offset on the screen, from a screen point and the page point where the page saw it. */
export function pageOffset(screenPoint, pagePoint, scale = 1) {
  return { x: screenPoint.x - Math.round(pagePoint.x * scale), y: screenPoint.y - Math.round(pagePoint.y * scale) };
}

/**
 * Runs in the page (through either engine's `evaluate`): the CSS-pixel position of a point as the
 * camera shows it, given either in world coordinates (`world`) or in an object's own frame (`object`,
 * a dotted path from the app's handles such as 'rig.pods.0', and `local`). `updateCamera` brings the
 * camera's matrices up to date first; `round` rounds to whole pixels.
 */
export function projectInPage({ world, object, local = [0, 0, 0], updateCamera = false, round = false }) {
  const { app } = window.soakwellTest;
  const { camera } = app.stage;
  if (updateCamera) camera.updateMatrixWorld();
  let p;
  if (object === undefined) {
    p = camera.position.clone().set(...world).project(camera);
  } else {
    const node = object.split('.').reduce((parent, key) => parent[key], app);
    node.updateWorldMatrix(true, false);
    p = node.localToWorld(camera.position.clone().set(...local)).project(camera);
  }
  const x = (p.x * 0.5 + 0.5) * window.innerWidth;
  const y = (-p.y * 0.5 + 0.5) * window.innerHeight;
  return round ? { x: Math.round(x), y: Math.round(y) } : { x, y };
}

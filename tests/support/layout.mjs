// Whether the overlay holds together: its visible parts neither overlap one another nor reach past
// the window's edges. Runs in the page, through either engine's `evaluate`.

/**
 * The overlay's visible parts (brand, help, quality chip, CONTROL, info, sound, VICTORY) as
 * { name, box: [left, top, right, bottom] } in CSS pixels, and `faults`: each part off screen and each
 * pair that overlaps by more than half a pixel, in words.
 */
export function overlayFit() {
  const parts = [
    ['brand', '.brand'],
    ['help', '#hint'],
    ['quality chip', '#qualityChip'],
    ['CONTROL', '#controlBtn'],
    ['info', '#infoBtn'],
    ['sound', '#muteBtn'],
    ['VICTORY', '#victoryBtn'],
  ];
  const shown = [];
  for (const [name, selector] of parts) {
    const element = document.querySelector(selector);
    if (element === null || element.getClientRects().length === 0) continue;
    const r = element.getBoundingClientRect();
    shown.push({ name, box: [r.left, r.top, r.right, r.bottom].map((v) => Math.round(v * 10) / 10) });
  }
  const faults = [];
  const [width, height] = [window.innerWidth, window.innerHeight];
  for (const { name, box: [left, top, right, bottom] } of shown) {
    if (left < -0.5 || top < -0.5 || right > width + 0.5 || bottom > height + 0.5) faults.push(`${name} off screen`);
  }
  for (let i = 0; i < shown.length; i++) {
    for (let j = i + 1; j < shown.length; j++) {
      const [a, b] = [shown[i].box, shown[j].box];
      const across = Math.min(a[2], b[2]) - Math.max(a[0], b[0]);
      const down = Math.min(a[3], b[3]) - Math.max(a[1], b[1]);
      if (across > 0.5 && down > 0.5) faults.push(`${shown[i].name} over ${shown[j].name}`);
    }
  }
  return { parts: shown, faults };
}

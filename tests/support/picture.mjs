// What a picture shows in a box, measured by ImageMagick.
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';

const run = promisify(execFile);

/** A box { x, y, width, height } as ImageMagick's crop geometry. */
export function cropGeometry({ x, y, width, height }) {
  return `${Math.round(width)}x${Math.round(height)}+${Math.round(x)}+${Math.round(y)}`;
}

/** ImageMagick's `format` over a box of a PNG file, once `operations` are applied to the box alone. */
async function measureBox(file, box, operations, format) {
  const { stdout } = await run('convert', [file, '-crop', cropGeometry(box), '+repage', ...operations, '-format', format, 'info:']);
  return stdout.trim();
}

/** The mean colour of a box of a PNG file, as three integers 0–255. */
export async function meanRgb(file, box) {
  const format = '%[fx:round(255*mean.r)] %[fx:round(255*mean.g)] %[fx:round(255*mean.b)]';
  return (await measureBox(file, box, [], format)).split(/\s+/).map(Number);
}

/** Mean colour (0..255 each, unrounded) and brightness spread of a box of a PNG file. */
export async function regionStats(file, box) {
  const format = '%[fx:255*mean.r] %[fx:255*mean.g] %[fx:255*mean.b] %[fx:255*standard_deviation]';
  const [r, g, b, deviation] = (await measureBox(file, box, [], format)).split(/\s+/).map(Number);
  return { rgb: [r, g, b], mean: (r + g + b) / 3, deviation };
}

/** The share of a box's pixels of a PNG file brighter than the pale water: bubbles' white and highlights. */
export async function brightShare(file, box) {
  return Number(await measureBox(file, box, ['-colorspace', 'Gray', '-threshold', '88%'], '%[fx:mean]'));
}

// What a picture shows in a box, measured by ImageMagick.
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';

const run = promisify(execFile);

/** A box { x, y, width, height } as ImageMagick's crop geometry. */
export function cropGeometry({ x, y, width, height }) {
  return `${Math.round(width)}x${Math.round(height)}+${Math.round(x)}+${Math.round(y)}`;
}

/** The mean colour of a box of a PNG file, as three integers 0–255. */
export async function meanRgb(file, box) {
  const format = '%[fx:round(255*mean.r)] %[fx:round(255*mean.g)] %[fx:round(255*mean.b)]';
  const { stdout } = await run('convert', [file, '-crop', cropGeometry(box), '+repage', '-format', format, 'info:']);
  return stdout.trim().split(/\s+/).map(Number);
}

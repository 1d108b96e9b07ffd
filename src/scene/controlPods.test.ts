import { describe, expect, it } from 'vitest';
import { Box3, Mesh, type Object3D } from 'three';
import { silentCanvas } from '../../tests/unit/fixtures';
import { useCanvases, useRandom } from '../../tests/unit/standIns';
import { buildControlPods } from './controlPods';

useCanvases(silentCanvas);
useRandom(7);

const topOf = (object: Object3D): number => new Box3().setFromObject(object).max.y;
const drawn = (object: Object3D): object is Mesh =>
  object instanceof Mesh && (object.material as { colorWrite?: boolean }).colorWrite !== false;

describe('buildControlPods', () => {
  it("names as each joystick's ball the drawn sphere that tops its stick, tilting with the pivot", () => {
    const { joysticks } = buildControlPods();
    expect(joysticks.map((joy) => joy.key)).toEqual(['jets', 'drain']);
    for (const joy of joysticks) {
      expect(joy.ball.parent).toBe(joy.pivot);
      expect(joy.ball.geometry.type).toBe('SphereGeometry');
      expect(drawn(joy.ball)).toBe(true);
      const highest = Math.max(...joy.pivot.children.filter(drawn).map(topOf));
      expect(topOf(joy.ball)).toBe(highest);
    }
  });
});

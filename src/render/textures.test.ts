import { beforeEach, describe, expect, it } from 'vitest';
import { ClampToEdgeWrapping, NoColorSpace, RepeatWrapping, SRGBColorSpace, Vector3, type Texture } from 'three';
import { seededRandom, setRandom } from '../app/random';
import { useCanvases, useRandom } from '../../tests/unit/standIns';
import {
  layFlat,
  makeFlameTexture,
  makeGlowTexture,
  makeGridTexture,
  makeJetShadowTexture,
  makeLabel,
  makeMetalTexture,
  makePlankTexture,
  makeSteamTexture,
  
  setCanvasFactory,
  type Paint2D,
  type PaintSurface,
} from './textures';

/** One drawing call with the pen state that applied when it was made. */
interface Call {
  op: string;
  args: unknown[];
  fillStyle: unknown;
  strokeStyle: unknown;
  lineWidth: number;
}

interface FakeGradient {
  circles: number[];
  stops: [number, string][];
  addColorStop(offset: number, colour: string): void;
}

class RecordingCanvas implements PaintSurface {
  readonly calls: Call[] = [];
  private readonly pen = {
    fillStyle: '#000' as unknown,
    strokeStyle: '#000' as unknown,
    lineWidth: 1,
    lineCap: 'butt',
    font: '10px sans-serif',
    textAlign: 'start',
    textBaseline: 'alphabetic',
  };

  constructor(
    public width: number,
    public height: number,
  ) {}

  getContext(): Paint2D {
    const pen = this.pen;
    const record =
      (op: string) =>
      (...args: unknown[]) => {
        this.calls.push({ op, args, fillStyle: pen.fillStyle, strokeStyle: pen.strokeStyle, lineWidth: pen.lineWidth });
      };
    const context = {
      fillRect: record('fillRect'),
      strokeRect: record('strokeRect'),
      beginPath: record('beginPath'),
      moveTo: record('moveTo'),
      lineTo: record('lineTo'),
      bezierCurveTo: record('bezierCurveTo'),
      ellipse: record('ellipse'),
      stroke: record('stroke'),
      fill: record('fill'),
      fillText: record('fillText'),
      createRadialGradient: (...circles: number[]): FakeGradient => ({
        circles,
        stops: [],
        addColorStop(offset: number, colour: string) {
          this.stops.push([offset, colour]);
        },
      }),
    };
    // Pen properties live on the shared state so every call records the pen it was drawn with.
    for (const key of Object.keys(pen) as (keyof typeof pen)[]) {
      Object.defineProperty(context, key, {
        get: () => pen[key],
        set: (v: unknown) => ((pen as Record<string, unknown>)[key] = v),
      });
    }
    return context as unknown as Paint2D;
  }

  ops(op: string): Call[] {
    return this.calls.filter((c) => c.op === op);
  }

  get font(): string {
    return this.pen.font;
  }
}

let canvases: RecordingCanvas[] = [];

/** Every canvas the painters make, in order, for the test running. */
useCanvases((w, h) => {
  const canvas = new RecordingCanvas(w, h);
  canvases.push(canvas);
  return canvas;
});
useRandom();

beforeEach(() => {
  canvases = [];
});

function lastCanvas(): RecordingCanvas {
  return canvases[canvases.length - 1];
}

/** A random source that replays a fixed list (then repeats its last value). */
function sequence(values: number[]): () => number {
  let i = 0;
  return () => values[Math.min(i++, values.length - 1)];
}

describe('texture settings', () => {
  const cases: [string, () => Texture, number, number, string, number][] = [
    ['grid', () => makeGridTexture(256, 4, '#26221e', '#171412'), 256, 256, SRGBColorSpace, RepeatWrapping],
    ['plank', makePlankTexture, 256, 256, SRGBColorSpace, RepeatWrapping],
    ['metal', makeMetalTexture, 256, 256, SRGBColorSpace, ClampToEdgeWrapping],
    ['flame', makeFlameTexture, 64, 64, SRGBColorSpace, ClampToEdgeWrapping],
    ['steam', makeSteamTexture, 128, 128, NoColorSpace, ClampToEdgeWrapping],
    ['glow', makeGlowTexture, 64, 64, NoColorSpace, ClampToEdgeWrapping],
    ['jet shadow', makeJetShadowTexture, 128, 128, NoColorSpace, ClampToEdgeWrapping],
    ['label', () => makeLabel('JETS').material.map!, 320, 80, SRGBColorSpace, ClampToEdgeWrapping],
  ];

  it.each(cases)('%s: canvas size, colour space and wrap', (_name, paint, w, h, colorSpace, wrap) => {
    const texture = paint();
    const canvas = lastCanvas();
    expect([canvas.width, canvas.height]).toEqual([w, h]);
    expect(texture.image).toBe(canvas);
    expect(texture.colorSpace).toBe(colorSpace);
    expect([texture.wrapS, texture.wrapT]).toEqual([wrap, wrap]);
    expect(texture.flipY).toBe(true);
    expect(texture.premultiplyAlpha).toBe(false);
    expect(texture.generateMipmaps).toBe(true);
    expect(texture.repeat.toArray()).toEqual([1, 1]);
  });

  it('paints a new canvas and texture at every call', () => {
    const a = makeSteamTexture();
    const b = makeSteamTexture();
    expect(a).not.toBe(b);
    expect(canvases).toHaveLength(2);
    // The same gradient painter gives the same image every time.
    expect(JSON.stringify(canvases[0].calls)).toBe(JSON.stringify(canvases[1].calls));
  });

  it('keeps a blank texture when no 2D context is available', () => {
    setCanvasFactory((width, height) => ({ width, height, getContext: () => null }));
    expect(makePlankTexture().image.width).toBe(256);
  });
});

describe('makeGridTexture', () => {
  it.each([
    [256, 4, 256 / 24],
    [256, 8, 256 / 48],
    [64, 8, 2],
  ])('size %i with %i cells: cells + 1 lines each way, width %f', (size, cells, width) => {
    makeGridTexture(size, cells, '#1a2029', '#12161d');
    const canvas = lastCanvas();
    expect(canvas.calls[0]).toMatchObject({ op: 'fillRect', args: [0, 0, size, size], fillStyle: '#1a2029' });
    const strokes = canvas.ops('stroke');
    expect(strokes).toHaveLength(2 * (cells + 1));
    for (const s of strokes) expect(s).toMatchObject({ strokeStyle: '#12161d', lineWidth: width });

    const pitch = size / cells;
    const lines = canvas.ops('moveTo').map((m, i) => [...m.args, ...canvas.ops('lineTo')[i].args]);
    const expected: number[][] = [];
    for (let k = 0; k <= cells; k++) {
      expected.push([k * pitch, 0, k * pitch, size], [0, k * pitch, size, k * pitch]);
    }
    // The outermost lines lie on the canvas edges, so that two repeats share one line.
    expect(lines).toEqual(expected);
  });
});

describe('makePlankTexture', () => {
  it('draws four planks with seams and 26 grain strokes that run off the right edge', () => {
    setRandom(seededRandom(7));
    makePlankTexture();
    const canvas = lastCanvas();
    const fills = canvas.ops('fillRect');
    expect(fills.map((f) => [f.args, f.fillStyle])).toEqual([
      [[0, 0, 256, 64], '#6b4e2e'],
      [[0, 64, 256, 64], '#5a4023'],
      [[0, 128, 256, 64], '#74582f'],
      [[0, 192, 256, 64], '#4e3820'],
    ]);
    expect(canvas.ops('strokeRect').map((s) => [s.args, s.strokeStyle, s.lineWidth])).toEqual(
      [0, 64, 128, 192].map((y0) => [[-2, y0 + 1, 260, 62], 'rgba(30, 18, 8, 0.55)', 3]),
    );

    const starts = canvas.ops('moveTo');
    const curves = canvas.ops('bezierCurveTo');
    expect(curves).toHaveLength(4 * 26);
    curves.forEach((curve, i) => {
      const [x, y] = starts[i].args as number[];
      const plank = Math.floor(i / 26);
      expect(y).toBeGreaterThanOrEqual(plank * 64 + 4);
      expect(y).toBeLessThan(plank * 64 + 60);
      const [c1x, , c2x, , endX] = curve.args as number[];
      expect([c1x, c2x, endX]).toEqual([x + 40, x + 120, x + 256]);
      // Always reaching past the right edge; the canvas cuts it, nothing is repeated on the left.
      expect(endX).toBeGreaterThanOrEqual(256);
    });
  });

  it('draws the random values in the order grain, then knot, plank by plank', () => {
    // One plank's draws: 26 × 7 grain values, the knot chance, then five knot values.
    const grain = [0.5, 0.25, 0.5, 0.4, 1, 0, 0.5];
    const plank = [...Array(26).fill(grain).flat(), 0.1, 0.5, 0.5, 0.5, 0.5, 0.25];
    setRandom(sequence(plank));
    makePlankTexture();
    const canvas = lastCanvas();
    const first = canvas.calls.findIndex((c) => c.op === 'bezierCurveTo');
    expect(canvas.calls[first - 1].args).toEqual([64, 4 + 28]);
    expect(canvas.calls[first]).toMatchObject({
      args: [104, 32 + 0.5 * 6, 184, 32 - 0.5 * 8, 320, 32],
      strokeStyle: 'rgba(40, 24, 10, 0.22)',
      lineWidth: 1 + 0.4 * 1.5,
    });
    expect(canvas.ops('ellipse')[0].args).toEqual([20 + 108, 10 + 22, 4.5, 3, 0.25, 0, Math.PI * 2]);
    expect(canvas.ops('fill')[0].fillStyle).toBe('rgba(35, 20, 9, 0.5)');
  });

  it.each([
    ['0.69 gives a knot', 0.69, 1],
    ['0.7 gives none', 0.7, 0],
  ])('knot chance %s, and never more than one per plank', (_name, chance, knots) => {
    // Grain draws all 0.5, each knot chance as given.
    const draws: number[] = [];
    for (let k = 0; k < 4; k++) {
      draws.push(...Array(26 * 7).fill(0.5), chance);
      if (chance < 0.7) draws.push(0.5, 0.5, 0.5, 0.5, 0.5);
    }
    setRandom(sequence(draws));
    makePlankTexture();
    expect(lastCanvas().ops('ellipse')).toHaveLength(4 * knots);
  });

  it('differs from one painting to the next', () => {
    setRandom(seededRandom(1));
    makePlankTexture();
    makePlankTexture();
    expect(canvases[0].calls).not.toEqual(canvases[1].calls);
  });
});

describe('makeMetalTexture', () => {
  it('paints the base, 12 smudges and 50 scratches in that order', () => {
    setRandom(sequence([0.5]));
    makeMetalTexture();
    const canvas = lastCanvas();
    expect(canvas.calls[0]).toMatchObject({ op: 'fillRect', args: [0, 0, 256, 256], fillStyle: '#3a3430' });
    const smudges = canvas.ops('ellipse');
    expect(smudges).toHaveLength(12);
    expect(smudges[0].args).toEqual([128, 128, 14, 7, Math.PI / 2, 0, Math.PI * 2]);
    expect(canvas.ops('fill')[0].fillStyle).toBe('rgba(10, 14, 18, 0.12)');

    const scratches = canvas.ops('lineTo');
    expect(scratches).toHaveLength(50);
    const [x1, y1] = scratches[0].args as number[];
    // Length 6 + 14 = 20 at an angle of π/2 from (128, 128).
    expect(x1).toBeCloseTo(128);
    expect(y1).toBeCloseTo(148);
    expect(canvas.ops('stroke')[0]).toMatchObject({ strokeStyle: 'rgba(213, 226, 240, 0.115)', lineWidth: 1.5 });
    const ops = canvas.calls.map((c) => c.op);
    expect(ops.indexOf('lineTo')).toBeGreaterThan(ops.lastIndexOf('ellipse'));
  });
});

describe('radial-gradient sprites', () => {
  const cases: [string, () => Texture, number, number[], [number, string][]][] = [
    ['glow', makeGlowTexture, 64, [32, 32, 0, 32, 32, 32], [
      [0, 'rgba(255,255,255,1)'],
      [0.3, 'rgba(255,255,255,0.5)'],
      [1, 'rgba(255,255,255,0)'],
    ]],
    ['steam', makeSteamTexture, 128, [64, 64, 4, 64, 64, 62], [
      [0, 'rgba(255,255,255,0.4)'],
      [0.55, 'rgba(255,255,255,0.14)'],
      [1, 'rgba(255,255,255,0)'],
    ]],
    ['jet shadow', makeJetShadowTexture, 128, [64, 64, 6, 64, 64, 62], [
      [0, 'rgba(4, 18, 26, 0.85)'],
      [0.55, 'rgba(4, 18, 26, 0.4)'],
      [1, 'rgba(4, 18, 26, 0)'],
    ]],
    // A teardrop: the core sits low, the outer circle's centre higher.
    ['flame', makeFlameTexture, 64, [32, 40, 2, 32, 34, 28], [
      [0, 'rgba(255, 240, 190, 1)'],
      [0.35, 'rgba(255, 170, 70, 0.9)'],
      [0.7, 'rgba(255, 100, 30, 0.35)'],
      [1, 'rgba(255, 60, 10, 0)'],
    ]],
  ];

  it.each(cases)('%s fills the canvas with its gradient', (_name, paint, size, circles, stops) => {
    paint();
    const calls = lastCanvas().calls;
    expect(calls).toHaveLength(1);
    expect(calls[0].args).toEqual([0, 0, size, size]);
    const gradient = calls[0].fillStyle as FakeGradient;
    expect(gradient.circles).toEqual(circles);
    expect(gradient.stops).toEqual(stops);
  });
});

describe('makeLabel', () => {
  it('fills the text once, centred 2 px below the middle, with the label font and ink', () => {
    const label = makeLabel('BUBBLES');
    const canvas = lastCanvas();
    expect(canvas.calls).toEqual([
      expect.objectContaining({ op: 'fillText', args: ['BUBBLES', 160, 42], fillStyle: '#f7e3ae' }),
    ]);
    expect(canvas.font).toBe('700 40px "Segoe UI", system-ui, sans-serif');
    expect(label.material.map?.image).toBe(canvas);
  });

  it('is a 0.58 × 0.145 m plate facing +z with its own unlit, untoned, transparent material', () => {
    const a = makeLabel('HEAT');
    const b = makeLabel('A label far too long to fit on a control pod at all');
    for (const label of [a, b]) {
      label.geometry.computeBoundingBox();
      const box = label.geometry.boundingBox!;
      expect(box.max.x - box.min.x).toBeCloseTo(0.58);
      expect(box.max.y - box.min.y).toBeCloseTo(0.145);
      expect(box.min.z).toBe(0);
      expect(box.max.x + box.min.x).toBeCloseTo(0);
      expect(label.geometry.getAttribute('normal').getZ(0)).toBe(1);
      expect(label.material).toMatchObject({ transparent: true, depthWrite: false, depthTest: true, toneMapped: false });
      expect(label.position.toArray()).toEqual([0, 0, 0]);
    }
    expect(a.material).not.toBe(b.material);
    expect(a.material.map).not.toBe(b.material.map);
  });
});

describe('layFlat', () => {
  it('faces the label up with its top towards -z and places it', () => {
    const label = makeLabel('JETS');
    layFlat(label, 1, 2, 3);
    expect(label.position.toArray()).toEqual([1, 2, 3]);
    label.updateMatrixWorld();
    const normal = new Vector3(0, 0, 1).transformDirection(label.matrixWorld);
    const top = new Vector3(0, 1, 0).transformDirection(label.matrixWorld);
    expect(normal.y).toBeCloseTo(1);
    expect(top.z).toBeCloseTo(-1);
  });
});

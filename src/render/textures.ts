import {
  CanvasTexture,
  ClampToEdgeWrapping,
  Mesh,
  MeshBasicMaterial,
  NoColorSpace,
  type Object3D,
  PlaneGeometry,
  RepeatWrapping,
  SRGBColorSpace,
  type ColorSpace,
  type Wrapping,
} from 'three';
import { random } from '../app/random';

/**
 * Every surface pattern and sprite image of the scene is painted here at start-up on a small
 * off-screen canvas: there are no image files. Each call paints a fresh canvas and returns a
 * new texture (or, for labels, a new mesh); callers that show one image many times share it.
 */

/** The part of the 2D context the painters use; a real canvas context satisfies it. */
export type Paint2D = Pick<
  CanvasRenderingContext2D,
  | 'fillStyle'
  | 'strokeStyle'
  | 'lineWidth'
  | 'lineCap'
  | 'font'
  | 'textAlign'
  | 'textBaseline'
  | 'fillRect'
  | 'strokeRect'
  | 'beginPath'
  | 'moveTo'
  | 'lineTo'
  | 'bezierCurveTo'
  | 'ellipse'
  | 'stroke'
  | 'fill'
  | 'createRadialGradient'
  | 'fillText'
>;

/** A canvas to paint on: an HTML canvas in the product, a recording fake in unit tests. */
export interface PaintSurface {
  width: number;
  height: number;
  getContext(kind: '2d'): Paint2D | null;
}

export type CanvasFactory = (width: number, height: number) => PaintSurface;

const documentCanvas: CanvasFactory = (width, height) => {
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  return canvas;
};

let createCanvas: CanvasFactory = documentCanvas;

/** Unit tests run without a DOM and hand in their own canvases. */
export function setCanvasFactory(factory: CanvasFactory): void {
  createCanvas = factory;
}

export function resetCanvasFactory(): void {
  createCanvas = documentCanvas;
}

const PLANK_SIZE = 256;
const PLANK_HEIGHT = 64;
const PLANK_COLOURS = ['#6b4e2e', '#5a4023', '#74582f', '#4e3820'];
const PLANK_SEAM = 'rgba(30, 18, 8, 0.55)';
const PLANK_GRAIN_STROKES = 26;
const PLANK_KNOT_CHANCE = 0.7;
const PLANK_KNOT = 'rgba(35, 20, 9, 0.5)';

const METAL_SIZE = 256;
const METAL_BASE = '#3a3430';
const METAL_SMUDGES = 12;
const METAL_SCRATCHES = 50;

const LABEL_WIDTH_PX = 320;
const LABEL_HEIGHT_PX = 80;
/** Metres; the 4:1 aspect of the label canvas. */
const LABEL_WIDTH = 0.58;
const LABEL_HEIGHT = 0.145;
const LABEL_FONT = '700 40px "Segoe UI", system-ui, sans-serif';
const LABEL_INK = '#f7e3ae';

type GradientStop = readonly [offset: number, colour: string];

interface RadialSprite {
  size: number;
  /** Inner circle (x, y, r), then outer circle (x, y, r), in canvas pixels. */
  inner: readonly [number, number, number];
  outer: readonly [number, number, number];
  stops: readonly GradientStop[];
  colorSpace: ColorSpace;
}

const GLOW: RadialSprite = {
  size: 64,
  inner: [32, 32, 0],
  outer: [32, 32, 32],
  stops: [
    [0, 'rgba(255,255,255,1)'],
    [0.3, 'rgba(255,255,255,0.5)'],
    [1, 'rgba(255,255,255,0)'],
  ],
  colorSpace: NoColorSpace,
};

const STEAM: RadialSprite = {
  size: 128,
  inner: [64, 64, 4],
  outer: [64, 64, 62],
  stops: [
    [0, 'rgba(255,255,255,0.4)'],
    [0.55, 'rgba(255,255,255,0.14)'],
    [1, 'rgba(255,255,255,0)'],
  ],
  colorSpace: NoColorSpace,
};

const JET_SHADOW: RadialSprite = {
  size: 128,
  inner: [64, 64, 6],
  outer: [64, 64, 62],
  stops: [
    [0, 'rgba(4, 18, 26, 0.85)'],
    [0.55, 'rgba(4, 18, 26, 0.4)'],
    [1, 'rgba(4, 18, 26, 0)'],
  ],
  colorSpace: NoColorSpace,
};

/** The core sits below the middle and the glow reaches further up: a teardrop burning upwards. */
const FLAME: RadialSprite = {
  size: 64,
  inner: [32, 40, 2],
  outer: [32, 34, 28],
  stops: [
    [0, 'rgba(255, 240, 190, 1)'],
    [0.35, 'rgba(255, 170, 70, 0.9)'],
    [0.7, 'rgba(255, 100, 30, 0.35)'],
    [1, 'rgba(255, 60, 10, 0)'],
  ],
  colorSpace: SRGBColorSpace,
};

/**
 * Paints a fresh canvas and wraps it in a texture. Should the platform refuse a 2D context,
 * the texture keeps the blank canvas: a plain surface beats a start-up that stops.
 */
function paintTexture(
  width: number,
  height: number,
  colorSpace: ColorSpace,
  wrap: Wrapping,
  paint: (g: Paint2D) => void,
): CanvasTexture {
  const canvas = createCanvas(width, height);
  const g = canvas.getContext('2d');
  if (g) paint(g);
  const texture = new CanvasTexture(canvas as unknown as HTMLCanvasElement);
  texture.colorSpace = colorSpace;
  texture.wrapS = wrap;
  texture.wrapT = wrap;
  return texture;
}

function strokeLine(g: Paint2D, x0: number, y0: number, x1: number, y1: number): void {
  g.beginPath();
  g.moveTo(x0, y0);
  g.lineTo(x1, y1);
  g.stroke();
}

function fillEllipse(g: Paint2D, x: number, y: number, rx: number, ry: number, rotation: number): void {
  g.beginPath();
  g.ellipse(x, y, rx, ry, rotation, 0, Math.PI * 2);
  g.fill();
}

/** Square tiles whose edge lines fall half on each canvas edge, so that repeats join seamlessly. */
export function makeGridTexture(size: number, cells: number, fill: string, line: string): CanvasTexture {
  return paintTexture(size, size, SRGBColorSpace, RepeatWrapping, (g) => {
    g.fillStyle = fill;
    g.fillRect(0, 0, size, size);
    g.strokeStyle = line;
    g.lineWidth = Math.max(2, size / cells / 6);
    const pitch = size / cells;
    for (let k = 0; k <= cells; k++) {
      strokeLine(g, k * pitch, 0, k * pitch, size);
      strokeLine(g, 0, k * pitch, size, k * pitch);
    }
  });
}

/** Four horizontal planks with seams, grain and at most one knot each. */
export function makePlankTexture(): CanvasTexture {
  return paintTexture(PLANK_SIZE, PLANK_SIZE, SRGBColorSpace, RepeatWrapping, (g) => {
    PLANK_COLOURS.forEach((colour, k) => {
      const y0 = PLANK_HEIGHT * k;
      g.fillStyle = colour;
      g.fillRect(0, y0, PLANK_SIZE, PLANK_HEIGHT);

      // Wider than the canvas so that only the top and bottom edges show as seams.
      g.strokeStyle = PLANK_SEAM;
      g.lineWidth = 3;
      g.strokeRect(-2, y0 + 1, PLANK_SIZE + 4, PLANK_HEIGHT - 2);

      // Each stroke runs off the right edge and is simply cut there, never wrapped.
      for (let s = 0; s < PLANK_GRAIN_STROKES; s++) {
        const y = y0 + 4 + random() * 56;
        const x = random() * PLANK_SIZE;
        g.strokeStyle = `rgba(40, 24, 10, ${0.12 + random() * 0.2})`;
        g.lineWidth = 1 + random() * 1.5;
        g.beginPath();
        g.moveTo(x, y);
        const c1y = y + (random() - 0.5) * 6;
        const c2y = y + (random() - 0.5) * 8;
        const endY = y + (random() - 0.5) * 5;
        g.bezierCurveTo(x + 40, c1y, x + 120, c2y, x + PLANK_SIZE, endY);
        g.stroke();
      }

      if (random() < PLANK_KNOT_CHANCE) {
        g.fillStyle = PLANK_KNOT;
        const kx = 20 + random() * 216;
        const ky = y0 + 10 + random() * 44;
        const rx = 3 + random() * 3;
        const ry = 2 + random() * 2;
        fillEllipse(g, kx, ky, rx, ry, random());
      }
    });
  });
}

/** Dark metal with soft smudges and fine light scratches, for the control pods. */
export function makeMetalTexture(): CanvasTexture {
  return paintTexture(METAL_SIZE, METAL_SIZE, SRGBColorSpace, ClampToEdgeWrapping, (g) => {
    g.fillStyle = METAL_BASE;
    g.fillRect(0, 0, METAL_SIZE, METAL_SIZE);

    for (let i = 0; i < METAL_SMUDGES; i++) {
      g.fillStyle = `rgba(10, 14, 18, ${0.06 + random() * 0.12})`;
      const x = random() * METAL_SIZE;
      const y = random() * METAL_SIZE;
      const rx = 6 + random() * 16;
      const ry = 3 + random() * 8;
      fillEllipse(g, x, y, rx, ry, random() * Math.PI);
    }

    for (let i = 0; i < METAL_SCRATCHES; i++) {
      const x = random() * METAL_SIZE;
      const y = random() * METAL_SIZE;
      const length = 6 + random() * 28;
      const angle = random() * Math.PI;
      g.strokeStyle = `rgba(213, 226, 240, ${0.05 + random() * 0.13})`;
      g.lineWidth = 0.6 + random() * 1.8;
      strokeLine(g, x, y, x + length * Math.cos(angle), y + length * Math.sin(angle));
    }
  });
}

function paintRadialSprite(sprite: RadialSprite): CanvasTexture {
  const { size, inner, outer, stops } = sprite;
  return paintTexture(size, size, sprite.colorSpace, ClampToEdgeWrapping, (g) => {
    const gradient = g.createRadialGradient(inner[0], inner[1], inner[2], outer[0], outer[1], outer[2]);
    for (const [offset, colour] of stops) gradient.addColorStop(offset, colour);
    g.fillStyle = gradient;
    g.fillRect(0, 0, size, size);
  });
}

export function makeFlameTexture(): CanvasTexture {
  return paintRadialSprite(FLAME);
}

export function makeSteamTexture(): CanvasTexture {
  return paintRadialSprite(STEAM);
}

export function makeGlowTexture(): CanvasTexture {
  return paintRadialSprite(GLOW);
}

export function makeJetShadowTexture(): CanvasTexture {
  return paintRadialSprite(JET_SHADOW);
}

/**
 * A flat 0.58 m × 0.145 m text plate facing +z, centred on its origin. Text too wide for the
 * canvas is cut at both ends rather than shrunk, so every label keeps one letter size.
 */
export function makeLabel(text: string): Mesh<PlaneGeometry, MeshBasicMaterial> {
  const texture = paintTexture(LABEL_WIDTH_PX, LABEL_HEIGHT_PX, SRGBColorSpace, ClampToEdgeWrapping, (g) => {
    g.font = LABEL_FONT;
    g.textAlign = 'center';
    g.textBaseline = 'middle';
    g.fillStyle = LABEL_INK;
    // Two pixels below the centre: the middle baseline sits a little high for capitals.
    g.fillText(text, LABEL_WIDTH_PX / 2, LABEL_HEIGHT_PX / 2 + 2);
  });
  const material = new MeshBasicMaterial({
    map: texture,
    transparent: true,
    depthWrite: false,
    // Drawn without post-processing the renderer tone-maps per material; labels keep their ink.
    toneMapped: false,
  });
  return new Mesh(new PlaneGeometry(LABEL_WIDTH, LABEL_HEIGHT), material);
}

/** Lays a label face up, its text readable from the +z side, at (x, y, z). */
export function layFlat(mesh: Object3D, x: number, y: number, z: number): void {
  mesh.rotation.x = -Math.PI / 2;
  mesh.position.set(x, y, z);
}

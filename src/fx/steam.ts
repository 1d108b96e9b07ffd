import { Sprite, SpriteMaterial, type Object3D } from 'three';
import { random } from '../app/random';
import { makeSteamTexture } from '../render/textures';

const PUFF_COUNT = 14;
/** At or below this heat there is no steam at all. */
const STEAM_MIN_HEAT = 0.06;
const START_SCALE = 0.6;
const RENDER_ORDER = 3;
/** Puffs start this far above the water. */
const START_LIFT = 0.06;
const TTL_MIN = 2.4;
const TTL_SPREAD = 1.8;
const SPEED_MIN = 0.18;
const SPEED_SPREAD = 0.14;
const DRIFT_SPREAD = 0.1;
const SWAY = 0.03;
const SCALE_BIRTH = 0.3;
const SCALE_GROWTH = 0.5;
const PEAK_OPACITY = 0.06;

/** One steam sprite; hidden means free. */
export interface SteamPuff {
  sprite: Sprite;
  /** The puff's own material, so that each fades on its own over the one shared painting. */
  material: SpriteMaterial;
  /** Seconds since the puff started. */
  life: number;
  /** Lifetime in seconds. */
  ttl: number;
  /** Rise in metres per second. */
  speed: number;
  /** Sideways speed along x in metres per second. */
  drift: number;
}

/** How many puffs the heat keeps in the air: none when cool, then 1 to 9, halves rounded up. */
export function steamTarget(heat: number): number {
  return heat > STEAM_MIN_HEAT ? Math.floor(1 + 8 * heat + 0.5) : 0;
}

/**
 * Faint puffs rising from hot water. The heat sets how many are started; a puff that is already
 * in the air lives out its lifetime, so lowering the heat thins the steam gradually.
 */
export class SteamSystem {
  readonly radius: number;
  readonly particles: SteamPuff[] = [];

  /** @param radius how far from the tub's axis puffs may start, along x and along z */
  constructor(radius: number) {
    this.radius = radius;
    const texture = makeSteamTexture();
    for (let i = 0; i < PUFF_COUNT; i++) {
      const material = new SpriteMaterial({ map: texture, transparent: true, opacity: 0, depthWrite: false });
      const sprite = new Sprite(material);
      sprite.visible = false;
      sprite.scale.setScalar(START_SCALE);
      sprite.renderOrder = RENDER_ORDER;
      this.particles.push({ sprite, material, life: 0, ttl: 1, speed: 0.25, drift: 0 });
    }
  }

  addTo(scene: Object3D): void {
    for (const puff of this.particles) scene.add(puff.sprite);
  }

  /**
   * @param dt frame step in seconds
   * @param time clock seconds, for the start angles and the sway
   * @param heat the heat control, unsmoothed
   * @param surfaceY water height; puffs start above it and then keep their own course
   */
  update(dt: number, time: number, heat: number, surfaceY: number): void {
    const target = steamTarget(heat);
    const particles = this.particles;
    let alive = 0;
    for (let i = 0; i < PUFF_COUNT; i++) if (particles[i].sprite.visible) alive++;

    for (let i = 0; i < PUFF_COUNT && alive < target; i++) {
      const puff = particles[i];
      if (puff.sprite.visible) continue;
      puff.sprite.visible = true;
      puff.life = 0;
      puff.ttl = TTL_MIN + random() * TTL_SPREAD;
      puff.speed = SPEED_MIN + random() * SPEED_SPREAD;
      puff.drift = (random() - 0.5) * DRIFT_SPREAD;
      const x = Math.cos(0.3 * time + 2.1 * i) * this.radius * random();
      const z = Math.sin(0.3 * time + 1.7 * i) * this.radius * random();
      puff.sprite.position.set(x, surfaceY + START_LIFT, z);
      alive++;
    }

    const glow = PEAK_OPACITY * (0.4 + heat);
    for (let i = 0; i < PUFF_COUNT; i++) {
      const puff = particles[i];
      const sprite = puff.sprite;
      if (!sprite.visible) continue;
      puff.life += dt;
      if (puff.life >= puff.ttl) {
        sprite.visible = false;
        continue;
      }
      const k = puff.life / puff.ttl;
      sprite.position.y += puff.speed * dt;
      sprite.position.x += (puff.drift + SWAY * Math.sin(0.7 * time + puff.life)) * dt;
      sprite.scale.setScalar(SCALE_BIRTH + SCALE_GROWTH * k);
      puff.material.opacity = Math.sin(Math.PI * k) * glow;
    }
  }
}

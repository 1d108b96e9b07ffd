import type { Camera, Object3D } from 'three';
import { PropPlacer } from '../input/propPlacer';
import type { CandleSet } from '../scene/candles';
import type { MirrorWall } from '../scene/mirrorWall';
import type { RoomModel } from '../scene/room';
import type { TubModel } from '../scene/tub';

/** The builders' handles that the prop placer moves props among. */
export interface PlacementScene {
  room: RoomModel;
  tub: TubModel;
  water: { readonly mesh: Object3D };
  candles: CandleSet;
  rig: { getPlacementTargets(): readonly Object3D[] };
  mirrorWall: Pick<MirrorWall, 'shelfMovables' | 'placementMeshes'>;
}

/** Everything a prop can rest on. */
export function placementTargets({ room, tub, water, candles, rig, mirrorWall }: PlacementScene): Object3D[] {
  return [
    room.floor,
    tub.group,
    water.mesh,
    ...room.movables,
    ...candles.movables,
    ...candles.candles,
    ...rig.getPlacementTargets(),
    ...mirrorWall.placementMeshes,
    ...mirrorWall.shelfMovables,
  ];
}

/**
 * The prop placer over every movable prop, in the order the room was built: benches, then the
 * puddles (floor-only), candles and duck, shelf items; then everything a prop can rest on, with
 * the trees its casts walk built at once.
 */
export function createPropPlacer(handles: PlacementScene, camera: Camera): PropPlacer {
  const { room, candles, mirrorWall } = handles;
  const placer = new PropPlacer(
    [
      ...room.movables.map((obj, i) => ({ obj, floorOnly: i >= room.benches.length })),
      ...candles.movables.map((obj) => ({ obj, floorOnly: false })),
      ...mirrorWall.shelfMovables.map((obj) => ({ obj, floorOnly: false })),
    ],
    camera,
  );
  placer.setPlacementTargets(placementTargets(handles));
  placer.setPortraitProps(candles.candles, room.benches);
  // While the loading card is up, rather than in the first frame's settle step.
  placer.buildCastTrees();
  return placer;
}

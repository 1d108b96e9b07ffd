// The renderer's counters kept over a whole frame, for the benches that count what a frame draws.
// In the page (never in product code) info.autoReset is off and reset before each frame, and each
// renderer.render call is recorded, so a frame through the post-processing chain shows its scene
// pass, any mirror pass and the post passes apart; gl.useProgram is counted too.

/** Installs `window.renderBench` in the page: `last` (the last drawn frame's figures), `drawFrames`, program counts. */
export async function installRenderCounters(page) {
  await page.evaluate(() => {
    const { app } = window.soakwellTest;
    const { renderer, scene, camera } = app.stage;
    const info = renderer.info;
    info.autoReset = false;
    const render = renderer.render.bind(renderer);
    let passes = [];
    let depth = 0;
    renderer.render = (s, c) => {
      const calls = info.render.calls;
      const triangles = info.render.triangles;
      const pass = { kind: s !== scene ? 'post' : c === camera ? 'scene' : 'mirror', calls: 0, triangles: 0, nested: { calls: 0, triangles: 0 } };
      const parent = depth > 0 ? passes[passes.length - 1] : null;
      if (depth === 0) passes.push(pass);
      depth += 1;
      try {
        render(s, c);
      } finally {
        depth -= 1;
      }
      // A mirror draws the scene again from inside the scene pass; each pass is shown without the ones inside it.
      const dc = info.render.calls - calls;
      const dt = info.render.triangles - triangles;
      if (parent) {
        parent.nested.calls += dc;
        parent.nested.triangles += dt;
        passes.splice(passes.indexOf(parent), 0, { ...pass, calls: dc, triangles: dt });
      } else {
        pass.calls = dc - pass.nested.calls;
        pass.triangles = dt - pass.nested.triangles;
      }
    };
    // The programs a frame binds: three.js binds a program only when it changes, so the one bound
    // when the frame starts is counted too.
    const gl = renderer.getContext();
    const useProgram = gl.useProgram.bind(gl);
    let used = new Set();
    gl.useProgram = (program) => {
      if (program) used.add(program);
      useProgram(program);
    };
    const renderFrame = app.stage.renderFrame.bind(app.stage);
    const bench = { drawing: true, frames: 0, last: null };
    app.stage.renderFrame = (profile) => {
      if (!bench.drawing) return;
      info.reset();
      passes = [];
      used = new Set();
      const bound = gl.getParameter(gl.CURRENT_PROGRAM);
      if (bound) used.add(bound);
      const shadowUpdate = renderer.shadowMap.enabled && renderer.shadowMap.needsUpdate;
      renderFrame(profile);
      bench.frames += 1;
      const lastPass = passes[passes.length - 1] ?? { calls: 0, triangles: 0, nested: { calls: 0, triangles: 0 } };
      bench.last = {
        profile,
        shadowUpdate,
        calls: info.render.calls,
        triangles: info.render.triangles,
        programsUsed: used.size,
        passes: passes.map(({ kind, calls, triangles }) => ({ kind, calls, triangles })),
        lastCall: { calls: lastPass.calls + lastPass.nested.calls, triangles: lastPass.triangles + lastPass.nested.triangles },
      };
    };
    /** What uses a program: the material types (and names) in the scene whose current program it is. */
    const usersOf = (program) => {
      const names = new Set();
      scene.traverse((object) => {
        const materials = Array.isArray(object.material) ? object.material : object.material ? [object.material] : [];
        for (const m of materials) {
          if (renderer.properties.get(m).currentProgram === program) names.add(`${m.type}${m.name ? ` "${m.name}"` : ''}`);
        }
      });
      return names.size > 0 ? [...names].join(' + ') : program.name || '(not used by a scene material)';
    };
    const seen = new Set(info.programs.map((p) => p.id));
    bench.newPrograms = () => {
      const fresh = info.programs.filter((p) => !seen.has(p.id));
      for (const p of fresh) seen.add(p.id);
      return fresh.map(usersOf);
    };
    bench.markPrograms = () => {
      for (const p of info.programs) seen.add(p.id);
    };
    /** Ticks until `frames` processed frames were drawn. */
    bench.drawFrames = (frames, dt) => {
      const target = bench.frames + frames;
      while (bench.frames < target) app.loop.tick(dt);
    };
    window.renderBench = bench;
  });
}

/** Ticks until that many processed frames were drawn, each with the raw delta `dt`. */
export const drawFrames = (page, frames, dt) => page.evaluate(([n, d]) => window.renderBench.drawFrames(n, d), [frames, dt]);

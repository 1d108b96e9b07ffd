// The shell under faults and bad input, in real windows under Xvfb: a full or read-only disk, storage
// folders that cannot be folders, a missing home, relative base folders, signals ignored at the start
// and stray ones, what a run writes and what it leaves behind.
//
//   SOAKWELL_PROGRAM=<soakwell> SOAKWELL_BENCH_PROGRAM=<soakwell-bench> node --test tests/shell/faults.test.mjs
//
// The full- and read-only-disk tests mount a small tmpfs, which needs root: without it they fail saying
// so (a disk that fills or turns read-only is what they are about; nothing is skipped).
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, lstatSync, mkdirSync, readdirSync, rmSync, statSync, symlinkSync, writeFileSync } from 'node:fs';
import { join, relative } from 'node:path';
import { after, describe, it } from 'node:test';
import { exited, running, signal, start } from '../support/process.mjs';
import { loadProduct } from '../support/product.mjs';
import { removeFolder, scratchFolder } from '../support/scratch.mjs';
import { collectLines, delay } from '../support/wait.mjs';
import { PROGRAM, launch, runEnv, runOnce } from './shell_runs.mjs';

const BENCH = process.env.SOAKWELL_BENCH_PROGRAM;
const APP_ID = 'com.quillbrookworks.soakwell';
const ERROR_PREFIX = 'error while running SOAKWELL: ';
const NOT_KEPT = 'so a quality level chosen in this run will not be kept';
/** How long a signal that must change nothing is given to change something. */
const SETTLE_MS = 3_000;

const [{ LEVEL_PROFILE }] = await loadProduct('src/render/quality.ts');

let seedFolder = null;
after(() => {
  if (seedFolder !== null) removeFolder(seedFolder);
});

/** A small tmpfs of its own at `path`; root alone may mount one. */
function mountDisk(path, size = '8m') {
  if (process.getuid() !== 0) {
    assert.fail('this test fills or write-protects a disk of its own, a small tmpfs, and mounting one needs root: run the shell tests as root');
  }
  mkdirSync(path, { recursive: true });
  execFileSync('mount', ['-t', 'tmpfs', '-o', `size=${size},mode=0755`, 'tmpfs', path]);
  return {
    fill() {
      try {
        execFileSync('dd', ['if=/dev/zero', `of=${join(path, 'filler')}`, 'bs=64k'], { stdio: 'ignore' });
      } catch {
        // dd ends with an error when the disk is full, as meant
      }
      const { bavail } = statfsOf(path);
      assert.equal(bavail, 0, 'the disk did not fill');
    },
    free() {
      rmSync(join(path, 'filler'), { force: true });
    },
    readOnly() {
      execFileSync('mount', ['-o', 'remount,ro', path]);
    },
    unmount() {
      execFileSync('umount', ['-l', path]);
    },
  };
}

function statfsOf(path) {
  const [total, bavail] = execFileSync('stat', ['-f', '-c', '%b %a', path], { encoding: 'utf8' }).trim().split(' ').map(Number);
  return { total, bavail };
}

/** A test's own folder, removed at its end (unmounting what it mounted first). */
async function withScratch(name, body) {
  const folder = scratchFolder(`faults-${name}`);
  const disks = [];
  let failed = true;
  try {
    await body(folder, (path, size) => {
      const disk = mountDisk(path, size);
      disks.push(disk);
      return disk;
    });
    failed = false;
  } finally {
    // A failure to clean up after a failed test would hide why it failed.
    try {
      for (const disk of disks) disk.unmount();
      removeFolder(folder);
    } catch (error) {
      if (!failed) throw error;
    }
  }
}

/** A runtime folder of the run's own, as a session's is: the owner's alone. */
function runtimeFolder(folder) {
  const runtime = join(folder, 'runtime');
  mkdirSync(runtime, { mode: 0o700 });
  return runtime;
}

/** Every file and folder below `root`, as paths relative to it. */
function walk(root) {
  const found = [];
  const visit = (folder) => {
    for (const name of readdirSync(folder)) {
      const path = join(folder, name);
      found.push(relative(root, path));
      if (lstatSync(path).isDirectory()) visit(path);
    }
  };
  if (existsSync(root)) visit(root);
  return found;
}

/**
 * A home whose storage holds UHIGH, made once by the bench build's level switch and copied into each
 * test's own folder: `into` receives it.
 */
let seeded = null;
async function seedHome(into) {
  seeded ??= (async () => {
    const folder = scratchFolder('faults-seed');
    seedFolder = folder;
    const home = join(folder, 'home');
    mkdirSync(home);
    const env = await runEnv({ HOME: home, XDG_RUNTIME_DIR: runtimeFolder(folder), SOAKWELL_BENCH_QUERY: 'level=uhigh&hold' });
    const run = await runOnce(env, { program: BENCH });
    assert.equal(run.profile, LEVEL_PROFILE.uhigh, 'the bench build did not store UHIGH');
    return home;
  })();
  execFileSync('cp', ['-a', `${await seeded}/.`, into]);
}

function notices(run) {
  return run.stderr().split('\n').filter((line) => line.startsWith('SOAKWELL: '));
}

describe('the shell under faults', { concurrency: false }, () => {
  it('keeps the stored level through a full disk and reads it while the disk is full', async () => {
    await withScratch('full', async (folder, disk) => {
      const home = join(folder, 'disk');
      const small = disk(home);
      await seedHome(home);
      const env = await runEnv({ HOME: home, XDG_RUNTIME_DIR: runtimeFolder(folder) });
      small.fill();
      for (const round of [1, 2]) {
        const run = await runOnce(env);
        assert.equal(run.profile, LEVEL_PROFILE.uhigh, `start ${round} on the full disk did not begin at the stored UHIGH`);
        assert.deepEqual(notices(run), [`SOAKWELL: the disk of ${join(home, '.local/share', APP_ID)} is full, ${NOT_KEPT}`]);
      }
      small.free();
      const run = await runOnce(env);
      assert.equal(run.profile, LEVEL_PROFILE.uhigh, 'the stored UHIGH was lost once the disk had room again');
      assert.deepEqual(notices(run), []);
    });
  });

  // The run ends before any window opens, with the reason, whichever folder is the file.
  const notFolders = [
    { name: 'XDG_DATA_HOME', file: 'data', vars: (f) => ({ XDG_DATA_HOME: join(f, 'data') }) },
    { name: 'XDG_CACHE_HOME', file: 'cache', vars: (f) => ({ XDG_CACHE_HOME: join(f, 'cache') }) },
    { name: 'the data folder', file: `home/.local/share/${APP_ID}`, vars: () => ({}) },
    { name: 'the cache folder', file: `home/.cache/${APP_ID}`, vars: () => ({}) },
  ];
  for (const { name, file, vars } of notFolders) {
    it(`ends with the reason when ${name} is a file`, async () => {
      await withScratch('file', async (folder) => {
        const home = join(folder, 'home');
        mkdirSync(join(home, '.local/share'), { recursive: true });
        mkdirSync(join(home, '.cache'), { recursive: true });
        writeFileSync(join(folder, file), 'not a folder');
        const env = await runEnv({ HOME: home, XDG_RUNTIME_DIR: runtimeFolder(folder), ...vars(folder) });
        const child = start(PROGRAM, [], { env, stdio: ['ignore', 'pipe', 'pipe'] });
        const err = collectLines(child.stderr);
        const status = await exited(child, 120_000);
        const text = err.map(({ line }) => line).join('\n');
        assert.deepEqual(status, { code: 1, signal: null }, text);
        const line = err.find(({ line: l }) => l.startsWith(ERROR_PREFIX))?.line;
        assert.ok(line?.includes(`${join(folder, file)} is not a folder`), text);
        assert.ok(line.includes(APP_ID), text);
      });
    });
  }

  it('keeps what it writes to its owner alone and leaves nothing behind outside its two folders', async () => {
    // With and without a runtime folder: WebKit's sandbox writes its files in it, else in ~/.cache.
    for (const withRuntime of [true, false]) {
      await withScratch('private', async (folder) => {
        const home = join(folder, 'home');
        mkdirSync(home);
        const runtime = runtimeFolder(folder);
        // The bench build's level switch stores a level, so that the page's database is written too.
        const env = await runEnv({
          HOME: home,
          XDG_RUNTIME_DIR: withRuntime ? runtime : null,
          TMPDIR: join(folder, 'tmp'),
          SOAKWELL_BENCH_QUERY: 'level=low&hold',
        });
        mkdirSync(join(folder, 'tmp'));
        await runOnce(env, { program: BENCH });
        const written = walk(home);
        const own = [join('.local/share', APP_ID), join('.cache', APP_ID)];
        const outside = written.filter((path) => !own.some((o) => path === o || path.startsWith(`${o}/`) || o.startsWith(`${path}/`)));
        assert.deepEqual(outside, [], `left in the home (runtime folder ${withRuntime ? 'set' : 'unset'})`);
        assert.deepEqual(walk(runtime), [], 'left in the runtime folder');
        assert.deepEqual(walk(join(folder, 'tmp')), [], 'left in the temporary folder');
        const open = own
          .flatMap((o) => [o, ...walk(join(home, o)).map((path) => join(o, path))])
          .filter((path) => (statSync(join(home, path)).mode & 0o077) !== 0);
        assert.deepEqual(open, [], 'readable or writable by others');
        assert.ok(written.some((path) => path.endsWith('localstorage.sqlite3')), 'the page stored nothing');
      });
    }
  });

  it('ignores relative base folders, as the base-directory rules say', async () => {
    await withScratch('relative', async (folder) => {
      const home = join(folder, 'home');
      const work = join(folder, 'work');
      mkdirSync(home);
      mkdirSync(work);
      const env = await runEnv({ HOME: home, XDG_RUNTIME_DIR: runtimeFolder(folder), XDG_DATA_HOME: 'data', XDG_CACHE_HOME: 'cache' });
      await runOnce(env, { cwd: work });
      assert.deepEqual(walk(work), [], 'made in the working folder');
      assert.ok(existsSync(join(home, '.local/share', APP_ID)) && existsSync(join(home, '.cache', APP_ID)));
    });
  });

  // Each runs, says once that the level will not be kept, and ends cleanly; a read-only one still
  // starts at the level it holds.
  const unkept = [
    {
      name: 'a read-only storage disk',
      async prepare(folder, disk) {
        const home = join(folder, 'disk');
        const small = disk(home);
        await seedHome(home);
        small.readOnly();
        return { home, notice: `${join(home, '.local/share', APP_ID)} is read-only`, profile: LEVEL_PROFILE.uhigh };
      },
    },
    {
      name: 'a dangling link in place of the data folder',
      async prepare(folder) {
        const home = join(folder, 'home');
        mkdirSync(join(home, '.local/share'), { recursive: true });
        symlinkSync(join(folder, 'gone'), join(home, '.local/share', APP_ID));
        return { home, notice: `${join(home, '.local/share', APP_ID)} is a link to nothing`, profile: LEVEL_PROFILE.medium };
      },
    },
    {
      name: 'a home that does not exist',
      async prepare(folder) {
        const home = join(folder, 'nonexistent');
        return { home, notice: `the home folder ${home} does not exist`, profile: LEVEL_PROFILE.medium };
      },
    },
  ];
  for (const { name, prepare } of unkept) {
    it(`runs on ${name}, saying once that the level will not be kept`, async () => {
      await withScratch('unkept', async (folder, disk) => {
        const { home, notice, profile } = await prepare(folder, disk);
        const env = await runEnv({ HOME: home, XDG_RUNTIME_DIR: runtimeFolder(folder) });
        const run = await runOnce(env);
        assert.equal(run.profile, profile);
        assert.deepEqual(notices(run), [`SOAKWELL: ${notice}, ${NOT_KEPT}`]);
        assert.ok(!existsSync(join(folder, 'gone')), 'made where the link points');
        assert.deepEqual(walk(join(folder, 'runtime')), [], 'its private copy was left behind');
      });
    });
  }

  // As `nohup soakwell` and `soakwell &` in a shell without job control start it.
  it('leaves SIGHUP and SIGINT ignored when they were ignored at the start', async () => {
    await withScratch('ignored', async (folder) => {
      const home = join(folder, 'home');
      mkdirSync(home);
      const env = await runEnv({ HOME: home, XDG_RUNTIME_DIR: runtimeFolder(folder) });
      const run = await launch(env, { wrapper: ['sh', '-c', 'trap "" HUP INT; exec "$0"'] });
      for (const name of ['SIGHUP', 'SIGINT']) signal(run.child.pid, name);
      await delay(SETTLE_MS);
      assert.ok(running(run.child.pid), `an ignored signal ended the run:\n${run.stderr()}`);
      assert.deepEqual(await run.stop(), { code: 0, signal: null });
    });
  });

  it('is not ended by a stray SIGUSR1 or SIGUSR2', async () => {
    await withScratch('stray', async (folder) => {
      const home = join(folder, 'home');
      mkdirSync(home);
      const env = await runEnv({ HOME: home, XDG_RUNTIME_DIR: runtimeFolder(folder) });
      const run = await launch(env);
      for (const name of ['SIGUSR1', 'SIGUSR2', 'SIGUSR1']) {
        signal(run.child.pid, name);
        await delay(200);
      }
      await delay(SETTLE_MS);
      if (!running(run.child.pid)) assert.fail(`a stray signal ended the run: ${JSON.stringify(await exited(run.child))}`);
      assert.deepEqual(await run.stop(), { code: 0, signal: null });
      assert.doesNotMatch(run.stderr(), /Overriding existing handler/);
    });
  });
});

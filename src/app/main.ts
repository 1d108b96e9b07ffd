import { BenchMarks, parseBenchSwitches, qualityButtonBox, seedStoredLevel } from './benchMarks';
import { runFrame } from './frame';
import { startSoakwell } from './startup';
import { installTestHooks } from './testHooks';
import { reportStartFailure, showNoGl } from '../ui/hud';
import { LoadingState } from '../ui/loading';

async function main(): Promise<void> {
  // The script loads without holding up the page's first paint (the overlay and the loading card),
  // so it may come before the page has been read to its end.
  if (document.readyState === 'loading') {
    await new Promise((resolve) => document.addEventListener('DOMContentLoaded', resolve, { once: true }));
  }
  // A bench run opens the page with `?marks…`; its level goes to storage before anything reads it.
  const bench = parseBenchSwitches(location.search);
  seedStoredLevel(bench, () => window.localStorage);
  const marks = new BenchMarks(bench);
  const loading = new LoadingState((done, total) => marks.progress(done, total));

  let firstFrameDrawn = false;
  const started = startSoakwell(
    (app, step, time, raw) => {
      runFrame(app, step, time, raw);
      if (firstFrameDrawn) return;
      firstFrameDrawn = true;
      // The card goes in the same paint that first shows the room.
      loading.firstFrameDrawn();
      // The next animation callback comes once the first processed frame has been presented.
      requestAnimationFrame(() => marks.firstFrame((level) => qualityButtonBox(document, level)));
    },
    loading,
    bench,
  );
  let app;
  try {
    app = await started;
  } catch (error) {
    loading.abandon();
    reportStartFailure(error);
    return;
  }
  if (!app) {
    loading.abandon();
    showNoGl();
  } else if (__SOAKWELL_TEST__) {
    installTestHooks(app);
  }
}

void main();

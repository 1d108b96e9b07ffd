import { runFrame } from './frame';
import { startSoakwell } from './startup';
import { installTestHooks } from './testHooks';
import { showNoGl } from '../ui/hud';

let firstFrameMarked = false;
const app = startSoakwell((app, step, time, raw) => {
  runFrame(app, step, time, raw);
  if (firstFrameMarked) return;
  firstFrameMarked = true;
  // The launch benchmark waits for this mark, which the shell passes to standard output. The next
  // animation callback comes once the first processed frame has been presented.
  requestAnimationFrame(() => console.debug('[SOAKWELL] first frame'));
});
if (!app) {
  showNoGl();
} else if (__SOAKWELL_TEST__) {
  installTestHooks(app);
}

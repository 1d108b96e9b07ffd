import { runFrame } from './frame';
import { startSoakwell } from './startup';
import { installTestHooks } from './testHooks';
import { showNoGl } from '../ui/hud';

const app = startSoakwell(runFrame);
if (!app) {
  showNoGl();
} else {
  // The launch benchmark waits for this mark; the shell passes it to standard output.
  requestAnimationFrame(() => requestAnimationFrame(() => console.debug('[SOAKWELL] first frame')));
  if (__SOAKWELL_TEST__) installTestHooks(app);
}

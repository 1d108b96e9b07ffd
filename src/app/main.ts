import { runFrame } from './frame';
import { startSoakwell } from './startup';
import { installTestHooks } from './testHooks';

const app = startSoakwell(runFrame);
if (!app) {
  document.getElementById('nogl')?.classList.remove('hidden');
} else {
  // The launch benchmark waits for this mark; the shell passes it to standard output.
  requestAnimationFrame(() => requestAnimationFrame(() => console.debug('[SOAKWELL] first frame')));
  if (__SOAKWELL_TEST__) installTestHooks(app);
}

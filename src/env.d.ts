/** True only in the test build of the page, which exposes `window.soakwellTest`. */
declare const __SOAKWELL_TEST__: boolean;

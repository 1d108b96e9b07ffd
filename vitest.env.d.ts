// Vite (loading its config) and Vitest (running test modules) provide import.meta.dirname and filename on
// every Node they support, Node 18 included, whose own types (which this project pins) lack them.
interface ImportMeta {
  readonly dirname: string;
  readonly filename: string;
}

// Rollup finds packages in node_modules only through this plugin; `browser`
// makes it take the packages' browser entries.
import { nodeResolve } from '@rollup/plugin-node-resolve';

export default {
  input: 'src/app-module.mjs',
  output: { dir: 'dist', format: 'es' },
  plugins: [nodeResolve({ browser: true })],
};

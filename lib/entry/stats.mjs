import stats from './stats.js';

export const { compressionStats, TOKENIZERS } = stats;

// The same shape as the main entry: `import stats from 'glyph-codec/stats'`.
export default stats;

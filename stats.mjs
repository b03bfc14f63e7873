import stats from './stats.js';

export const { compressionStats, TOKENIZERS } = stats;

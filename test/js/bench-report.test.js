'use strict';
// What the bench's report makes of the goals and points its parts hand in:
// which target each goal counts for, and what the chart is drawn from.

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { targetRows, chartOf } = require('../bench/targets.js');
const { renderShapeFloorSvg } = require('../../scripts/shape-floor-chart.js');

const byCase = (rows) => Object.fromEntries(rows.map((r) => [r.case.split(' / ')[0].split(':')[0], r]));

test('each goal counts for its own target, judged against that target', () => {
  const goal = (name, ok, detail, row) => ({ name, ok, detail, row });
  const rows = byCase(targetRows([
    // Keyed goals, grouped by part.
    goal('core prose compress >= 2 B/ns', false, '1.10', { key: 'core', part: 'compress' }),
    goal('core code compress >= 2 B/ns', false, '0.88', { key: 'core', part: 'compress' }),
    goal('core prose decompress >= 5 B/ns', true, '5.20', { key: 'core', part: 'decompress' }),
    goal('prose 4 KB ascii compress <= 2.5x shape', true, '2.40', 'compressText 4 KB'),
    goal('prose 64 B ascii compress <= 2x shape', false, '9.00'),  // held to no row of the table
    goal('prose 4 KB ascii decompress <= 1.5x shape', true, '1.20', { key: 'decompressText', part: '4 KB' }),
    goal('prose 1 MB ascii decompress <= 1.3x shape', true, '1.25', { key: 'decompressText', part: '1 MB' }),
    // Goals that name no row, joined by name; an older, looser goal does not pass its row.
    goal('prose 1 MB compressBytes <= 1x its shape floor', true, '0.90', { key: 'bytes floor', part: 'compressBytes' }),
    goal('code 16 MB compressBytes <= 1x its shape floor', true, '1.20', { key: 'bytes floor', part: 'compressBytes' }),
    // A figure is shown without a target, neither met nor missed.
    { name: 'prose 4 MiB decompressBytes / core', ok: true, detail: '0.85', figure: true,
      row: { key: 'decompressBytes', part: 'prose' } },
    goal('prose 4 MiB compressBytes >= 0.8x core', false, '0.10'),
    goal('100 MB string compressAsync: event loop delay < 50 ms', true, '12.5 ms'),
    goal('100 MB Buffer compressAsync: event loop delay < 50 ms', false, '99 ms'),
    goal('100 MB string decompressAsync: event loop delay < 20 ms', false, '98 ms'),
    goal('compressText 100e6 units <= 1.5x shape', true, '1.20'),
    goal('compressText 134e6 units <= 1.5x shape', false, '2.10'),
    goal('decompressText 134e6 units <= 1.5x shape', false, '7.00'),
  ], true));
  const cell = (name) => [rows[name].measured, rows[name].result];
  assert.deepEqual(cell('core alone, 1 MiB prose'), ['compress 0.88 to 1.10, decompress 5.20', 'missed']);
  assert.deepEqual(cell('compressText 4 KB'), ['2.40', 'met']);
  assert.deepEqual(cell('compressText 1 MB'), ['', 'not run']);
  assert.deepEqual(cell('decompressText 4 KB, 1 MB'), ['4 KB 1.20, 1 MB 1.25', 'met']);
  assert.deepEqual(cell('compressBytes, decompressBytes 1-16 MB'), ['compressBytes 0.90 to 1.20', 'missed']);
  assert.deepEqual(cell('decompressBytes 4 MiB'), ['prose 0.85', 'figure']);
  assert.deepEqual(cell('compressAsync of a 100 MB string'), ['12.5 ms', 'met']);
  assert.deepEqual(cell('compressText of 100 M'), ['100 M 1.20, 134 M 2.10', 'missed']);
  assert.deepEqual(cell('4 concurrent 16 MB compressAsync'), ['', 'not run (fewer than 4 cores)']);
  assert.deepEqual(cell('the command -o, 512 MiB on tmpfs'), ['', 'not run (--quick)']);
  assert.deepEqual(cell('the command to standard output from a FILE'), ['', 'not run (--quick)']);
  const full = byCase(targetRows([], false));
  assert.equal(full['the command -o, 512 MiB on tmpfs'].result, 'not run');
});

test('the chart holds every point, and each road its targets at the sizes measured', () => {
  const points = [
    ['compressText', 4096, 4.1, 'prose ascii'], ['decompressText', 4096, 1.9, 'prose ascii'],
    ['compressText', 1 << 20, 1.6, 'prose ascii'], ['decompressText', 1 << 20, 1.2, 'prose ascii'],
    ['compressText', 4096, 3.9, 'code ascii'], ['compressText', 268e6, 2.9], ['decompressText', 268e6, 1.1],
  ];
  const chart = chartOf(points);
  assert.deepEqual(chart.points, points);
  // No target is set for decompressing the large strings: none is drawn.
  assert.deepEqual(chart.targets, {
    compressText: [[4096, 2.5], [1 << 20, 1.5], [268e6, 1.5]],
    decompressText: [[4096, 1.5], [1 << 20, 1.3]],
  });
  const svg = renderShapeFloorSvg({ date: '1 January 2026, 10:00 UTC', node: '20.20.2', cpu: 'a CPU', chart });
  assert.equal([...svg.matchAll(/<polyline /g)].length, 2);
});

'use strict';
// The chart of `npm run bench`: each road's time over its shape floor by
// input size, drawn as a plain SVG file (no dependency), readable at 640 px.
// The x axis is the input size in characters on a log scale, the y axis the
// ratio; one solid line per road through the median over the bench's texts
// at each size, each text as a faint dot, the targets as dashed steps, and
// the CPU and the date of the run in the caption.
//
// Input: { date, node, cpu, chart: { points: [[road, size, ratio, text]],
// targets: { <road>: [[size, target]] } } }.

const WIDTH = 640;
const HEIGHT = 420;
const PLOT = { left: 58, right: 622, top: 40, bottom: 300 };
const ROADS = [
  { road: 'compressText', colour: '#1f5fa8' },
  { road: 'decompressText', colour: '#c2410c' },
];
const OTHER_COLOURS = ['#2f855a', '#6b46c1', '#975a16', '#0e7490', '#be185d', '#4d7c0f'];
// The y axis ends here at most, so that one far-off ratio does not flatten
// the rest: a value above it is drawn on the top edge with its figure.
const Y_CAP = 8;

const escapeXml = (s) => String(s).replace(/[&<>"']/g, (c) =>
  ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&apos;' })[c]);
const num = (v) => (Math.round(v * 10) / 10).toString();

const median = (a) => {
  const s = [...a].sort((x, y) => x - y);
  return s.length % 2 ? s[s.length >> 1] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

// 10 -> "10", 1000 -> "1 k", 1e6 -> "1 M".
function sizeLabel(v) {
  for (const [unit, scale] of [['G', 1e9], ['M', 1e6], ['k', 1e3]]) {
    if (v >= scale) return `${v / scale} ${unit}`;
  }
  return String(v);
}

// A step of 0.25, 0.5, 1, 2 or 5 that gives about five gridlines.
function yStep(max) {
  for (const step of [0.25, 0.5, 1, 2, 5, 10, 20, 50]) if (max / step <= 6) return step;
  return 100;
}

function roadsOf(points) {
  const named = ROADS.map((r) => r.road);
  const seen = [...new Set(points.map(([road]) => road))];
  const others = seen.filter((road) => !named.includes(road));
  return [...ROADS.filter((r) => seen.includes(r.road)),
    ...others.map((road, k) => ({ road, colour: OTHER_COLOURS[k % OTHER_COLOURS.length] }))];
}

// The medians of a road's points, by size in ascending order.
function medians(points, road) {
  const bySize = new Map();
  for (const [r, size, ratio] of points) {
    if (r !== road) continue;
    if (!bySize.has(size)) bySize.set(size, []);
    bySize.get(size).push(ratio);
  }
  return [...bySize].sort(([a], [b]) => a - b).map(([size, ratios]) => [size, median(ratios)]);
}

// null where the results hold no points: there is nothing to draw.
function renderShapeFloorSvg(results) {
  const chart = results && results.chart;
  if (!chart || !Array.isArray(chart.points) || chart.points.length === 0) return null;
  const points = chart.points.filter(([, size, ratio]) => size > 0 && Number.isFinite(ratio));
  const targets = chart.targets || {};
  const roads = roadsOf(points);

  const sizes = [...points.map((p) => p[1]), ...Object.values(targets).flat().map(([size]) => size)];
  const lo = Math.log10(Math.min(...sizes)) - 0.25;
  const hi = Math.log10(Math.max(...sizes)) + 0.25;
  const ratios = [1, ...points.map((p) => p[2]), ...Object.values(targets).flat().map(([, t]) => t)];
  const highest = Math.min(Math.max(...ratios) * 1.08, Y_CAP);
  const step = yStep(highest);
  const top = Math.ceil(highest / step) * step;

  const x = (size) => PLOT.left + ((Math.log10(size) - lo) / (hi - lo)) * (PLOT.right - PLOT.left);
  const y = (ratio) => PLOT.bottom - (Math.min(ratio, top) / top) * (PLOT.bottom - PLOT.top);
  // Where each legend item goes: rows of what fits between the plot's edges.
  const legend = [
    ...roads.map(({ road, colour }) => ({ road, colour, label: `${road}, median`, width: 48 + 7 * `${road}, median`.length })),
    { label: 'target', width: 80 },
    { label: 'each text', width: 80 },
  ];
  let lx = PLOT.left;
  let legendY = PLOT.bottom + 58;
  for (const item of legend) {
    if (lx > PLOT.left && lx + item.width > PLOT.right) {
      lx = PLOT.left;
      legendY += 18;
    }
    item.x = lx;
    item.y = legendY;
    lx += item.width;
  }
  const height = HEIGHT + (legendY - (PLOT.bottom + 58));

  const out = [];
  const add = (s) => out.push(s);

  add(`<svg xmlns="http://www.w3.org/2000/svg" width="${WIDTH}" height="${height}" ` +
    `viewBox="0 0 ${WIDTH} ${height}" font-family="sans-serif" font-size="12">`);
  add(`<title>Time over the shape floor by input size, npm run bench, ${escapeXml(results.date)}</title>`);
  add(`<rect x="0" y="0" width="${WIDTH}" height="${height}" fill="#ffffff"/>`);
  add(`<text x="${WIDTH / 2}" y="22" text-anchor="middle" font-size="15" font-weight="bold">` +
    'Time over the shape floor, by input size</text>');

  // Gridlines and the y axis: the ratio, with 1 (the floor itself) darker.
  for (let v = 0; v <= top + 1e-9; v += step) {
    const at = num(y(v));
    add(`<line x1="${PLOT.left}" y1="${at}" x2="${PLOT.right}" y2="${at}" ` +
      `stroke="${v === 1 ? '#888888' : '#e2e2e2'}" stroke-width="1"/>`);
    add(`<text x="${PLOT.left - 6}" y="${num(y(v) + 4)}" text-anchor="end">${+v.toFixed(2)}×</text>`);
  }
  // The x axis: powers of ten, on a log scale.
  for (let e = Math.ceil(lo); e <= Math.floor(hi); ++e) {
    const at = num(x(10 ** e));
    add(`<line x1="${at}" y1="${PLOT.top}" x2="${at}" y2="${PLOT.bottom}" stroke="#f0f0f0" stroke-width="1"/>`);
    add(`<line x1="${at}" y1="${PLOT.bottom}" x2="${at}" y2="${PLOT.bottom + 5}" stroke="#333333" stroke-width="1"/>`);
    add(`<text x="${at}" y="${PLOT.bottom + 18}" text-anchor="middle">${sizeLabel(10 ** e)}</text>`);
  }
  add(`<rect x="${PLOT.left}" y="${PLOT.top}" width="${PLOT.right - PLOT.left}" ` +
    `height="${PLOT.bottom - PLOT.top}" fill="none" stroke="#333333" stroke-width="1"/>`);
  add(`<text x="${(PLOT.left + PLOT.right) / 2}" y="${PLOT.bottom + 36}" text-anchor="middle">` +
    'input size, characters (log scale)</text>');
  add(`<text transform="translate(16 ${(PLOT.top + PLOT.bottom) / 2}) rotate(-90)" text-anchor="middle">` +
    'time / shape floor</text>');

  for (const { road, colour } of roads) {
    // The target, as steps that change halfway (on the log scale) between sizes.
    const t = [...(targets[road] || [])].sort(([a], [b]) => a - b);
    if (t.length) {
      const path = [];
      t.forEach(([size, target], k) => {
        const from = k === 0 ? x(size) : (x(t[k - 1][0]) + x(size)) / 2;
        const to = k === t.length - 1 ? x(size) : (x(size) + x(t[k + 1][0])) / 2;
        path.push(`${k === 0 ? 'M' : 'L'}${num(from)} ${num(y(target))} L${num(to)} ${num(y(target))}`);
      });
      add(`<path d="${path.join(' ')}" fill="none" stroke="${colour}" stroke-width="1.5" ` +
        'stroke-dasharray="6 4" opacity="0.8"/>');
    }
    for (const [r, size, ratio] of points) {
      if (r !== road) continue;
      add(`<circle cx="${num(x(size))}" cy="${num(y(ratio))}" r="2.5" fill="${colour}" opacity="0.3"/>`);
    }
    const m = medians(points, road);
    add(`<polyline points="${m.map(([size, ratio]) => `${num(x(size))},${num(y(ratio))}`).join(' ')}" ` +
      `fill="none" stroke="${colour}" stroke-width="2.5"/>`);
    for (const [size, ratio] of m) {
      add(`<circle cx="${num(x(size))}" cy="${num(y(ratio))}" r="4" fill="${colour}"/>`);
      if (ratio > top) {
        add(`<text x="${num(x(size))}" y="${PLOT.top - 5}" text-anchor="middle" font-size="11" fill="${colour}">` +
          `${ratio.toFixed(1)}×</text>`);
      }
    }
  }

  // The legend, under the axis label, in as many rows as it needs.
  for (const item of legend) {
    const { x, y } = item;
    if (item.road) {
      add(`<line x1="${x}" y1="${y}" x2="${x + 22}" y2="${y}" stroke="${item.colour}" stroke-width="2.5"/>`);
      add(`<circle cx="${x + 11}" cy="${y}" r="4" fill="${item.colour}"/>`);
      add(`<text x="${x + 28}" y="${y + 4}">${escapeXml(item.label)}</text>`);
    } else if (item.label === 'target') {
      add(`<line x1="${x}" y1="${y}" x2="${x + 22}" y2="${y}" stroke="#555555" stroke-width="1.5" stroke-dasharray="6 4"/>`);
      add(`<text x="${x + 28}" y="${y + 4}">target</text>`);
    } else {
      add(`<circle cx="${x + 6}" cy="${y}" r="2.5" fill="#555555" opacity="0.4"/>`);
      add(`<text x="${x + 14}" y="${y + 4}">each text</text>`);
    }
  }
  const ly = legend[legend.length - 1].y;

  // The caption: where and when it was measured.
  add(`<text x="${PLOT.left}" y="${ly + 30}" font-size="11" fill="#444444">` +
    `${escapeXml(results.cpu || 'unknown CPU')}</text>`);
  add(`<text x="${PLOT.left}" y="${ly + 46}" font-size="11" fill="#444444">` +
    escapeXml(`npm run bench, ${results.date}, Node.js ${results.node}; medians of interleaved rounds`) +
    '</text>');
  add('</svg>');
  return out.join('\n') + '\n';
}

module.exports = { renderShapeFloorSvg, escapeXml };

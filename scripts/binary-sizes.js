'use strict';
// The binary sizes that docs/building.md shows, against the binaries of a
// packed tarball. Packing writes the sizes of what it built into the page
// (scripts/build.js prebuilds); the page as it stood before the pack,
// the one of the commit, must already show them, so that sizes left stale by
// a change of the sources fail the run that packs them.
//
//   const sizes = require('./binary-sizes');
//   sizes.disagreement(pageBefore, tarball)   -> null, or what differs

const { spawnSync } = require('node:child_process');

const { sizesOnPage } = require('./figures');

// { <platform>: { <file>: bytes } } of the tarball's prebuilds/, from tar's
// long listing (mode, owner, size, date, time, name).
function packedSizes(tarball) {
  const listed = spawnSync('tar', ['-tvzf', tarball], { encoding: 'utf8', maxBuffer: 64 << 20 });
  if (listed.status !== 0) throw new Error(`tar cannot list ${tarball}: ${listed.stderr.trim()}`);
  const sizes = {};
  for (const line of listed.stdout.split('\n')) {
    const m = /^-\S*\s+\S+\s+(\d+)\s+\S+\s+\S+\s+package\/prebuilds\/([^/]+)\/([^/]+)$/.exec(line);
    if (m) (sizes[m[2]] ??= {})[m[3]] = Number(m[1]);
  }
  return sizes;
}

// Each file whose size the page shows otherwise, or does not show; and each
// platform the page shows that the tarball lacks.
function compare(shown, packed) {
  const lines = [];
  for (const [platform, files] of Object.entries(packed)) {
    for (const [file, bytes] of Object.entries(files)) {
      const onPage = shown[platform]?.[file];
      if (onPage !== bytes) {
        lines.push(`${platform}/${file} is ${bytes} bytes, the page says ${onPage === undefined ? 'nothing' : onPage}`);
      }
    }
  }
  for (const platform of Object.keys(shown)) {
    if (!packed[platform]) lines.push(`the page shows ${platform}, which the package lacks`);
  }
  return lines;
}

function disagreement(pageBefore, tarball) {
  const shown = sizesOnPage(pageBefore);
  if (shown === null) return 'docs/building.md has no block of binary sizes';
  const lines = compare(shown, packedSizes(tarball));
  return lines.length === 0 ? null
    : `docs/building.md shows other binary sizes than the package (${lines.join('; ')}): ` +
      'commit the page and docs/figures/sizes.json as this pack wrote them';
}

module.exports = { disagreement, compare, packedSizes };

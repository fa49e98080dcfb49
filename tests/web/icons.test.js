// The icon sets: every name the commands and the chrome use is drawn, and
// the drawings pass the page's content policy.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fluent from '../../web/icons/fluent.js';
import color, { COLOR_NAMES } from '../../web/icons/color.js';
import { fluentIconNames } from '../../web/js/commands.js';

test('every single-colour icon the commands and the chrome name is in the set', () => {
  const missing = fluentIconNames(['view_xl', 'view_large', 'view_medium']).filter((n) => !Object.hasOwn(fluent, n));
  assert.deepEqual(missing, []);
});

test('colour icons come in 16 and 48 px, with ids of their own and no styles', () => {
  const bodies = [];
  for (const name of COLOR_NAMES) {
    for (const size of [16, 48]) {
      const icon = color[name][size];
      assert.ok(icon?.body, `${name} ${size}`);
      bodies.push([name, size, icon.body]);
    }
  }
  for (const [name, size, body] of [...bodies, ...Object.entries(fluent).map(([n, i]) => [n, 16, i.body])]) {
    assert.doesNotMatch(body, /style|<script|\son\w+=/i, name);
    for (const [, id] of body.matchAll(/\sid="([^"]+)"/g)) assert.ok(id.startsWith(`${name}-${size}-`), `${name}: ${id}`);
  }
});

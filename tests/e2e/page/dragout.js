// A list drag that leaves the window is handed to the window's own drag;
// the button let go outside ends it, the page hears "drag.ended" (it never
// sees that release itself) and takes clicks again afterwards. Two drags
// in a row: the second shows that the first left nothing holding the pointer.
const vl = window.__vl;
const { home, tab, sleep, frame, until, ready, mouse, centre, click, noPermNotice } = vl.kit;
noPermNotice();
const item = (name) => document.querySelector(`#content .fl-viewport [data-path="${CSS.escape(`${home}/Documents/${name}`)}"]`);
const selectedNames = () => [...tab().selection].map((p) => p.slice(p.lastIndexOf('/') + 1)).sort();
const ended = [];
vl.bridge.on('drag.ended', (e) => ended.push(e));

await vl.commands.run('nav.go', `${home}/Documents`);
await ready(`${home}/Documents`);
await until('list drawn', () => item('notes.md') !== null && item('empty.txt') !== null);

const out = { rounds: [] };
for (const [name, other] of [['notes.md', 'empty.txt'], ['empty.txt', 'notes.md']]) {
  const from = centre(item(name));
  await click(item(name));
  await sleep(450); // past the double-click time
  const away = { x: window.innerWidth + 150, y: from.y };
  await mouse('down', from, { clickCount: 1 });
  for (let i = 1; i <= 8; i++) {
    await mouse('drag', { x: from.x + ((away.x - from.x) * i) / 8, y: from.y });
    await sleep(40);
  }
  await frame();
  await sleep(200);
  await mouse('up', away, { clickCount: 1 });
  await until(`drag from ${name} ended`, () => ended.length === out.rounds.length + 1);
  await sleep(500); // past the clicks swallowed right after a drag
  await click(item(other));
  await until(`${other} selected by a click`, () => selectedNames().join() === other, { detail: () => selectedNames().join() });
  out.rounds.push({ ended: ended.at(-1), selected: selectedNames() });
  await sleep(450);
}
out.kept = Boolean(item('notes.md') && item('empty.txt'));
return JSON.stringify(out);

// "app.init" failing: a second window is sent to the page in mock mode
// with that command made to fail, once with an error record that has no
// message and once with a broken transport. Its content area must show the
// failure, and the page must still say that it is ready.
const vl = window.__vl;
const { sleep } = vl.kit;
const { winId } = await vl.bridge.call('win.open', { loc: 'vl:home' });
// Scripts sent while a page loads are lost with the old document: ask again.
async function ask(body) {
  for (let i = 0; i < 100; i++) {
    const r = await vl.bridge.call('test.callIn', { winId, body }).then((x) => x.result, () => null);
    if (r !== null && r !== 'wait') return r;
    await sleep(100);
  }
  throw new Error(`no answer to ${body}`);
}
// Navigating a page that is still starting can leave it in the real mode.
await ask("return window.__ready === true ? 'yes' : 'wait';");
const results = {};
for (const [label, code] of [['refused', 'E_NOT_FOUND'], ['transport', 'transport']]) {
  // Only from a page not yet there: a second navigation would tear down the
  // page whose start-up is being checked.
  const target = `/index.html?mock=1&fail=app.init&code=${code}`;
  await ask(`if (location.pathname + location.search !== '${target}') location.replace('${target}');
    return 'sent';`);
  results[label] = JSON.parse(await ask(`
    if (location.pathname + location.search !== '${target}' || window.__ready !== true) return 'wait';
    const content = document.getElementById('content');
    return JSON.stringify({
      ready: window.__ready,
      fatal: [...content.children].map((el) => [el.tagName, el.className, el.textContent]),
    });`));
}
return JSON.stringify(results);

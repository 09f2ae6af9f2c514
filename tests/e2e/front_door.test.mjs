// The browser's side of the front door: a site that rebinds its name to the loopback address
// reaches no page, the page policy refuses injected inline script and style (and the shared
// watch reports it), and every main page works under that policy.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startBackend, launchBrowser, screenshot, setupFirstUser, enterBooking, takePolicyViolations } from "./support.mjs";

const REBOUND = "zentavo-rebind.example";

let backend;
let browser;
let page;

before(async () => {
  backend = await startBackend();
  // The name resolves to the loopback address, as after a DNS rebinding.
  browser = await launchBrowser({ extraArgs: [`--host-resolver-rules=MAP ${REBOUND} 127.0.0.1`] });
  page = await (await browser.newContext({ viewport: { width: 1366, height: 900 } })).newPage();
});

after(async () => {
  await browser?.close();
  await backend?.stop();
});

// Policy violations collected within `limit` ms, until `enough` of them have arrived.
async function violationsArriving(enough, limit = 5000) {
  const seen = [];
  const deadline = Date.now() + limit;
  while (seen.length < enough && Date.now() < deadline) {
    seen.push(...takePolicyViolations());
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  return seen;
}

test("a page under a rebound name reaches neither the setup nor the login", async () => {
  const port = new URL(backend.url).port;
  for (const path of ["/setup", "/login", "/healthz"]) {
    const answer = await page.goto(`http://${REBOUND}:${port}${path}`);
    assert.equal(answer.status(), 421, path);
    assert.match(await page.textContent("body"), /eigenen Adresse/, path);
  }
  // The setup is still open for the user at the own address.
  const own = await page.goto(`${backend.url}/setup`);
  assert.equal(own.status(), 200);
});

test("the policy refuses injected inline script and style, and the watch reports it", async () => {
  await setupFirstUser(page, backend.url, "anna", "geheim1");
  await page.evaluate(() => {
    const script = document.createElement("script");
    script.textContent = "window.injected = true;";
    document.body.append(script);
    const box = document.createElement("div");
    box.innerHTML = '<span id="styled" style="color: rgb(255, 0, 0)">Bank-Text</span>';
    document.body.append(box);
  });
  const seen = await violationsArriving(2);
  assert.ok(seen.some((text) => /script-src/.test(text)), seen.join("\n"));
  assert.ok(seen.some((text) => /style-src/.test(text)), seen.join("\n"));
  assert.equal(await page.evaluate(() => window.injected), undefined);
  assert.notEqual(await page.locator("#styled").evaluate((node) => getComputedStyle(node).color), "rgb(255, 0, 0)");
  takePolicyViolations();
});

test("every main page works under the policy", async () => {
  const today = new Date();
  const datum = `${today.getFullYear()}-${String(today.getMonth() + 1).padStart(2, "0")}-03`;
  await enterBooking(page, backend.url, { datum, betrag: "42,10", beschreibung: "Wochenmarkt" });
  await enterBooking(page, backend.url, { einnahme: true, datum, betrag: "1.800", beschreibung: "Gehalt" });
  // Each page with something its own script draws.
  const pages = [
    ["/", "#entry-form", "dashboard"],
    ["/buchungen", ".tabulator-row", "buchungen"],
    ["/charts", "#chart-table tr td", "charts"],
    ["/berichte", "table", null],
    ["/kalender", ".cal-day", "kalender"],
    ["/budget", ".budget-category", "budget"],
    ["/analysis", "canvas", null],
    ["/business", "main", null],
    ["/settings", "main", "settings"],
    ["/admin/", "main", null],
    ["/help", "main", null],
    ["/upload", "main", null],
    ["/upload/wizard", "main", null],
  ];
  for (const [path, drawn, shot] of pages) {
    const answer = await page.goto(`${backend.url}${path}`);
    assert.equal(answer.status(), 200, path);
    assert.match(answer.headers()["content-security-policy"], /default-src 'self'/, path);
    await page.waitForSelector(drawn, { timeout: 10000 });
    await page.waitForLoadState("networkidle");
    if (shot) await screenshot(page, `90-policy-${shot}`);
    assert.deepEqual(takePolicyViolations(), [], path);
  }
});

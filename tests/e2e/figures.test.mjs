// Key figures of a household with millions on its accounts fit their cards at every width from a
// small phone to a wide screen: in smaller type or short ("1,2 Mio. €"), never cut off, the exact
// figure kept in the title and shown on a tap.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startBackend, launchBrowser, setupFirstUser, screenshot } from "./support.mjs";

let backend;
let browser;
let cookies;

// Large sums in both years the pages open on: a salary in millions, spending in thousands.
const STATEMENT = [
  "Buchungstag;Empfänger;Verwendungszweck;Betrag",
  ...["2025", "2026"].flatMap((year) =>
    ["01", "04", "07", "10", "12"].flatMap((month) => [
      `03.${month}.${year};Arbeitgeber GmbH;Gehalt;4151037,25`,
      `05.${month}.${year};Vermieter Schulz;Miete;-123456,78`,
      `07.${month}.${year};Stadtwerke Nord;Abschlag;-98765,43`,
    ]),
  ),
].join("\n");

before(async () => {
  backend = await startBackend();
  browser = await launchBrowser();
  const context = await browser.newContext({ viewport: { width: 1366, height: 900 } });
  const page = await context.newPage();
  await setupFirstUser(page, backend.url, "anna", "geheim1", { starterSet: true });
  await page.goto(`${backend.url}/upload`);
  await page.setInputFiles("#csv_file", { name: "konto.csv", mimeType: "text/csv", buffer: Buffer.from(STATEMENT + "\n") });
  await page.click("#upload-form button[type=submit]");
  await page.waitForURL(/\/upload\?bericht=/);
  cookies = await context.cookies();
  await context.close();
});

after(async () => {
  await browser?.close();
  await backend?.stop();
});

const PAGES = ["/dashboard?year=2026", "/analysis?year=2026", "/business", "/budget", "/steuerjahr", "/vertraege"];
const WIDTHS = [360, 390, 768, 1024, 1366, 1920];

// Every shown figure: its text, whether it is wider than its box, and its title.
const figures = (page) =>
  page.locator(".kpi-value, [data-fit-figure]").evaluateAll((items) =>
    items
      .filter((item) => item.offsetParent !== null)
      .map((item) => ({ text: item.innerText.trim(), cut: item.scrollWidth > item.clientWidth + 1, title: item.title })),
  );

test("key figures fit their cards from 360 to 1920 pixels", async () => {
  const cut = [];
  let shortened = 0;
  for (const width of WIDTHS) {
    const context = await browser.newContext({ viewport: { width, height: 900 } });
    await context.addCookies(cookies);
    const page = await context.newPage();
    for (const path of PAGES) {
      await page.goto(`${backend.url}${path}`);
      await page.waitForLoadState("networkidle");
      for (const figure of await figures(page)) {
        if (figure.cut) cut.push(`${width} px ${path}: ${figure.text}`);
        if (/Mio\.|Tsd\./.test(figure.text)) {
          shortened++;
          assert.match(figure.title, /^[−-]?\d{1,3}(\.\d{3})*,\d{2} €$/, `${width} px ${path}: short figure ${figure.text} without its exact figure`);
        }
      }
    }
    if (width === 360) await screenshot(page, "figures-360-vertraege");
    await context.close();
  }
  assert.deepEqual(cut, []);
  // The sums here are too large for a phone's two cards a row: some are shown short.
  assert.ok(shortened > 0, "no figure was shown in its short form");
});

test("a tap on a short figure shows it in full, another tap folds it again", async () => {
  const context = await browser.newContext({ viewport: { width: 360, height: 800 }, hasTouch: true, isMobile: true });
  await context.addCookies(cookies);
  const page = await context.newPage();
  await page.goto(`${backend.url}/dashboard?year=2026`);
  const figure = page.locator(".kpi-value.figure-short").first();
  const exact = await figure.getAttribute("title");
  // What is seen; the exact figure is there too, for screen readers only.
  const seen = (target) => target.locator("[aria-hidden=true]").innerText().then((text) => text.trim());
  const short = await seen(figure);
  assert.equal((await figure.locator(".visually-hidden").textContent()).trim(), exact);
  assert.match(short, /(Mio\.|Tsd\.) €$/);
  await figure.tap();
  const opened = page.locator(".kpi-value.figure-open").first();
  assert.equal((await opened.innerText()).trim(), exact);
  await opened.tap();
  assert.equal(await seen(page.locator(".kpi-value.figure-short").first()), short);
  await context.close();
});

test("amounts and counts are written in German by the pages' own formatter", async () => {
  const context = await browser.newContext();
  await context.addCookies(cookies);
  const page = await context.newPage();
  await page.goto(`${backend.url}/hilfe`);
  const written = await page.evaluate(() => {
    const api = window.zentavoApi;
    return {
      money: [0, 0.5, -1234.5, 1234567.891, -0.004, 0.005, 1e15, null].map((v) => api.money(v)),
      amount: [54.37, -54.37, 1000, -0.001].map((v) => api.amount(v)),
      count: [api.count(1, "Buchung", "Buchungen"), api.count(100000, "Buchung", "Buchungen"), api.count(0, "Buchung", "Buchungen")],
      number: [api.number(41.51, 1), api.number(999.96, 1), api.number(-7, 0), api.number(1234.5, 0)],
    };
  });
  assert.deepEqual(written, {
    money: ["0,00\u00a0€", "0,50\u00a0€", "−1.234,50\u00a0€", "1.234.567,89\u00a0€", "0,00\u00a0€", "0,01\u00a0€", "1.000.000.000.000.000,00\u00a0€", "0,00\u00a0€"],
    amount: ["54,37", "−54,37", "1.000,00", "0,00"],
    count: ["1 Buchung", "100.000 Buchungen", "0 Buchungen"],
    number: ["41,5", "1.000,0", "-7", "1.235"],
  });
  await context.close();
});

// One category model in the browser: a category a rule names is listed in the categories tab and
// the chart filters, it is renamed from the categories tab, and two corrections of one payee
// offer a rule that one click takes.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startBackend, launchBrowser, screenshot, setupFirstUser, pageApi, enterBooking } from "./support.mjs";

let backend;
let browser;
let page;

async function bookingId(text) {
  const rows = (await pageApi(page, "GET", `/api/buchungen?beschreibung=${encodeURIComponent(text)}`)).data;
  assert.equal(rows.length, 1, `one booking "${text}"`);
  return rows[0].id;
}

before(async () => {
  backend = await startBackend();
  browser = await launchBrowser();
  page = await (await browser.newContext({ viewport: { width: 1366, height: 900 } })).newPage();
  await setupFirstUser(page, backend.url, "anna", "geheim1");
  for (const [datum, betrag, beschreibung] of [
    ["2026-04-01", "3,20", "Bäckerei Korn | Brot"],
    ["2026-04-02", "2,80", "Bäckerei Korn | Brötchen"],
    ["2026-04-03", "750,00", "Miete April"],
  ]) {
    await enterBooking(page, backend.url, { datum, betrag, beschreibung });
  }
});

after(async () => {
  await browser?.close();
  await backend?.stop();
});

test("a rule's category is listed everywhere and renamed from the categories tab", async () => {
  await page.goto(`${backend.url}/settings?tab=zuordnungen`);
  await page.fill("#keyword-form .kw-group-input", "Miete");
  await page.fill("#kw-category", "Wohnen");
  await page.click("#keyword-form button[type=submit]");
  await page.waitForSelector("text=Zuordnung wurde gespeichert.");

  await page.goto(`${backend.url}/settings?tab=hauptkategorien`);
  await page.waitForSelector('#category-list li:has-text("Wohnen")');
  await page.goto(`${backend.url}/charts`);
  assert.ok((await page.locator("#c-kategorie option").allTextContents()).includes("Wohnen"));

  await page.goto(`${backend.url}/settings?tab=hauptkategorien`);
  await page.selectOption("#category-rename-form select[name=alt]", "Wohnen");
  await page.fill("#category-rename-form input[name=neu]", "Wohnkosten");
  await page.click("#category-rename-form button[type=submit]");
  await page.waitForSelector("text=„Wohnen“ wurde umbenannt in „Wohnkosten“ (0 Buchungen, 1 Regel, 0 Budgets).");
  const names = await page.locator("#category-list li .fw-semibold").allTextContents();
  assert.ok(names.includes("Wohnkosten") && !names.includes("Wohnen"), names.join(", "));
  await screenshot(page, "category-rename");
});

test("two corrections of one payee offer a rule that one click creates", async () => {
  await page.goto(`${backend.url}/settings?tab=hauptkategorien`);
  await page.fill("#category-form input[name=category_name]", "Bäckerei");
  await page.click("#category-form button[type=submit]");
  await page.waitForSelector('#category-list li:has-text("Bäckerei")');

  for (const text of ["Bäckerei Korn | Brot", "Bäckerei Korn | Brötchen"]) {
    await page.goto(`${backend.url}/edit/${await bookingId(text)}`);
    await page.selectOption("#kategorie", "Bäckerei");
    await page.click("#edit-form button[type=submit]:has-text('Speichern')");
    await page.waitForSelector("text=Buchung aktualisiert.");
  }
  const notice = page.locator(".alert [data-rule-suggestion]");
  await notice.waitFor();
  assert.match(await page.textContent(".alert:has([data-rule-suggestion])"), /Regelvorschlag: „Bäckerei Korn“ → Bäckerei/);
  await screenshot(page, "rule-suggestion-notice");
  await notice.locator("[data-suggestion-action=annehmen]").click();
  await page.waitForSelector("text=Regel angelegt, 0 Buchungen geändert.");

  await page.goto(`${backend.url}/settings?tab=zuordnungen`);
  await page.waitForSelector('#keyword-table tr:has-text("Bäckerei Korn")');
  assert.equal(await page.locator("#rule-suggestions").count(), 0);
  assert.deepEqual((await pageApi(page, "GET", "/api/regelvorschlaege")).data, []);
});

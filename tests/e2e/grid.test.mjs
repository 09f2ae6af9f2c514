// The booking grid: a cell edit that persists, a refused edit that stays visible, a bulk action.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startBackend, launchBrowser, screenshot, setupFirstUser, pageApi, enterBooking } from "./support.mjs";

let backend;
let browser;
let page;

function api(method, path, body) {
  return pageApi(page, method, path, body);
}

before(async () => {
  backend = await startBackend();
  browser = await launchBrowser();
  page = await (await browser.newContext({ viewport: { width: 1366, height: 900 } })).newPage();
  await setupFirstUser(page, backend.url, "anna", "geheim1");
  // Three bookings through the entry form.
  for (const [datum, betrag, beschreibung] of [["2026-03-05", "12,50", "Wochenmarkt"], ["2026-03-14", "3,20", "Bäckerei"], ["2026-02-01", "800", "Miete"]]) {
    await enterBooking(page, backend.url, { datum, betrag, beschreibung });
  }
});

after(async () => {
  await browser?.close();
  await backend?.stop();
});

function cell(text, field) {
  return page.locator(".tabulator-row", { hasText: text }).locator(`.tabulator-cell[tabulator-field=${field}]`);
}

test("cells are edited in place; a refused edit stays and says why; bulk actions apply", async () => {
  await page.goto(`${backend.url}/buchungen?year=2026`);
  await page.waitForSelector(".tabulator-row");
  assert.equal(await page.locator(".tabulator-row").count(), 3);
  assert.match(await page.locator("#grid-count").textContent(), /3 Buchungen/);

  // An edit that the server takes persists after a reload.
  await cell("Wochenmarkt", "kommentar").click();
  await page.keyboard.type("Bio-Stand");
  const saved = page.waitForResponse((answer) => answer.url().includes("/api/buchungen/") && answer.request().method() === "PATCH");
  await page.keyboard.press("Enter");
  assert.equal((await saved).status(), 200);
  await page.reload();
  await page.waitForSelector(".tabulator-row");
  assert.equal((await cell("Wochenmarkt", "kommentar").textContent()).trim(), "Bio-Stand");

  // An amount the server refuses: the cell goes back to its value, marked, and the reason shows.
  await cell("Bäckerei", "betrag").click();
  await page.keyboard.press("Control+A");
  await page.keyboard.type("-5x");
  await page.keyboard.press("Enter");
  await page.waitForSelector("#grid-message:not([hidden])");
  assert.match(await page.locator("#grid-message").textContent(), /Ungültiger Betrag/);
  assert.equal(await page.locator(".tabulator-cell.cell-refused").count(), 1);
  assert.equal((await cell("Bäckerei", "betrag").textContent()).replace(/\s+/g, " ").replace(/\u2212/g, "-").trim(), "-3,20 €");
  await screenshot(page, "30-grid-refused");

  // Select two rows and mark them as business.
  await page.locator(".tabulator-row", { hasText: "Wochenmarkt" }).locator("input[type=checkbox]").check();
  await page.locator(".tabulator-row", { hasText: "Miete" }).locator("input[type=checkbox]").check();
  assert.match(await page.locator("#grid-selected").textContent(), /2 ausgewählt/);
  await page.selectOption("#grid-action", "set_geschaeftlich");
  await page.click("#grid-apply");
  await page.waitForSelector("text=2 Buchungen geändert.");
  const rows = (await api("GET", "/api/buchungen?geschaeftlich=1")).data;
  assert.deepEqual(rows.map((row) => row.beschreibung).sort(), ["Miete", "Wochenmarkt"]);
  await screenshot(page, "31-grid");

  // A category with its rule from a selected booking; the rule's live count shows in the dialog.
  await page.locator(".tabulator-row", { hasText: "Bäckerei" }).locator("input[type=checkbox]").check();
  await page.click("#grid-quick");
  await page.waitForSelector("#quick-category.show");
  await page.fill("#quick-name", "Backwaren");
  await page.fill("#quick-rule", "Bäckerei");
  await page.waitForSelector("#quick-count:has-text('passen zu dieser Regel')");
  await screenshot(page, "32-grid-quick-category");
  await page.click("#quick-form button[type=submit]");
  await page.waitForSelector("text=Kategorie „Backwaren“ angelegt");
  const baeckerei = (await api("GET", "/api/buchungen?q=B%C3%A4ckerei")).data;
  assert.equal(baeckerei[0].kategorie, "Backwaren");
  assert.ok((await api("GET", "/api/kategorien")).data.includes("Backwaren"));
});

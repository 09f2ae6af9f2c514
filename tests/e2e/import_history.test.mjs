// The import history on the upload page: an uploaded export shows up as a line, its bookings
// can be opened, and undoing it takes them out of the ledger.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { startBackend, launchBrowser, screenshot, repoRoot, setupFirstUser, pageApi } from "./support.mjs";

let backend;
let browser;

before(async () => {
  backend = await startBackend();
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await backend?.stop();
});

test("an upload is listed in the history and undone from there", async () => {
  const context = await browser.newContext({ viewport: { width: 1366, height: 900 } });
  const page = await context.newPage();
  await setupFirstUser(page, backend.url, "anna", "geheim1");

  await page.goto(`${backend.url}/upload`);
  await page.waitForSelector("#import-history-empty:not([hidden])");
  await page.setInputFiles("#csv_file", join(repoRoot, "tests", "fixtures", "ing_klein.csv"));
  await page.click("#upload-form button[type=submit]");
  await page.waitForURL(/\/upload\?bericht=/);

  const line = page.locator("#import-history-rows tr").first();
  await line.waitFor();
  const cells = (await line.locator("td").allTextContents()).map((text) => text.trim());
  assert.match(cells[0], /^\d{2}\.\d{2}\.\d{4} \d{2}:\d{2}$/);
  assert.deepEqual(cells.slice(1, 8), ["anna", "ing_klein.csv", "ING CSV", "3", "0", "0", "0"]);

  await line.getByRole("button", { name: "Buchungen" }).click();
  await page.waitForSelector("#import-history-bookings:not([hidden])");
  assert.equal((await page.textContent("#import-history-bookings-title")).trim(), "Buchungen aus „ing_klein.csv“ (3)");
  assert.equal(await page.locator("#import-history-bookings-list a").count(), 3);

  await line.getByRole("button", { name: "Rückgängig" }).click();
  await page.waitForSelector("#import-undo-confirm");
  assert.equal((await page.textContent("#import-undo-text")).trim(), "3 Buchungen aus „ing_klein.csv“ werden entfernt.");
  await screenshot(page, "60-import-history-confirm");
  await page.getByRole("button", { name: "Jetzt rückgängig machen" }).click();
  await page.waitForSelector("#import-history-message.alert-success");
  assert.equal((await page.textContent("#import-history-message")).trim(), "3 Buchungen entfernt.");
  await page.waitForSelector("#import-history-rows tr .badge");
  assert.equal((await page.locator("#import-history-rows tr").first().locator(".badge").textContent()).trim(), "rückgängig gemacht");
  assert.equal(await page.locator("#import-history-rows button", { hasText: "Rückgängig" }).count(), 0);

  const bookings = await pageApi(page, "GET", "/api/buchungen");
  assert.equal(bookings.status, 200);
  assert.deepEqual(bookings.data, []);
  await screenshot(page, "61-import-history-undone");
  await context.close();
});

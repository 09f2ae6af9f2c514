// Bank files through the upload page: an ING export and a Finanzguru workbook, then the same
// export again.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { startBackend, launchBrowser, screenshot, repoRoot, setupFirstUser } from "./support.mjs";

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

async function flashes(page) {
  return page.locator("[data-flash-category]").allTextContents().then((texts) => texts.map((t) => t.trim()));
}

test("uploading bank exports shows what was imported and skipped", async () => {
  const context = await browser.newContext({ viewport: { width: 1366, height: 900 } });
  const page = await context.newPage();
  await setupFirstUser(page, backend.url, "anna", "geheim1");

  await page.click("#sidebar a[href='/upload']");
  await page.waitForURL(`${backend.url}/upload`);
  await screenshot(page, "10-upload");

  await page.setInputFiles("#csv_file", join(repoRoot, "tests", "fixtures", "ing_klein.csv"));
  assert.equal((await page.textContent("#drop-zone-name")).trim(), "ing_klein.csv");
  await page.click("#upload-form button[type=submit]");
  await page.waitForURL(`${backend.url}/upload`);
  assert.deepEqual(await flashes(page), ["Format: ING CSV | 3 importiert"]);
  await screenshot(page, "11-upload-ing");

  await page.setInputFiles("#csv_file", join(repoRoot, "tests", "fixtures", "finanzguru_klein.xlsx"));
  await page.click("#upload-form button[type=submit]");
  await page.waitForURL(`${backend.url}/upload`);
  const afterWorkbook = await flashes(page);
  assert.equal(afterWorkbook[0], "Format: Finanzguru XLSX | 3 importiert | 1 übersprungen");
  assert.match(afterWorkbook[1], /^Übersprungen: 1× interne Umbuchungen\. Beispiele: \[interne Umbuchungen\] Tagesgeld$/);
  await screenshot(page, "12-upload-finanzguru");

  await page.setInputFiles("#csv_file", join(repoRoot, "tests", "fixtures", "ing_klein.csv"));
  await page.click("#upload-form button[type=submit]");
  await page.waitForURL(`${backend.url}/upload`);
  const again = await flashes(page);
  assert.equal(again[0], "Format: ING CSV | 3 übersprungen");
  assert.match(again[1], /^Übersprungen: 3× Duplikate\./);
  await screenshot(page, "13-upload-again");
  await context.close();
});

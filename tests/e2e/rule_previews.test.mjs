// A rule preview with thousands of proposals is drawn a page at a time: the first page shows,
// the pages can be walked, and a tick given on one page is kept when the user comes back, while
// "alle"/"keine" and the count reach every page.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startBackend, launchBrowser, screenshot, setupFirstUser } from "./support.mjs";

const BOOKINGS = 3000;
let backend;
let browser;
let page;

// An ING export of BOOKINGS coffee purchases, each of its own day and amount.
function coffeeExport() {
  const lines = ["Umsatzanzeige;Datei erstellt am: 05.11.2024 09:12", "", "IBAN;DE12 3456 7890 1234 5678 90", "Kontoname;Girokonto", "Bank;ING", "",
    "Buchung;Wertstellungsdatum;Auftraggeber/Empfänger;Buchungstext;Verwendungszweck;Betrag;Währung"];
  for (let i = 0; i < BOOKINGS; i++) {
    const day = new Date(Date.UTC(2016, 0, 1) + i * 86400000);
    const date = `${String(day.getUTCDate()).padStart(2, "0")}.${String(day.getUTCMonth() + 1).padStart(2, "0")}.${day.getUTCFullYear()}`;
    lines.push(`${date};${date};Kaffeebar ${i};Lastschrift;Kaffee Nr. ${i};-${(1 + (i % 50)).toString()},${String(i % 100).padStart(2, "0")};EUR`);
  }
  const file = join(mkdtempSync(join(tmpdir(), "zentavo-previews-")), "kaffee.csv");
  writeFileSync(file, Buffer.from(lines.join("\r\n") + "\r\n", "latin1"));
  return file;
}

before(async () => {
  backend = await startBackend();
  browser = await launchBrowser();
  page = await (await browser.newContext({ viewport: { width: 1366, height: 900 } })).newPage();
  await setupFirstUser(page, backend.url, "anna", "geheim1");
  await page.goto(`${backend.url}/upload`);
  await page.setInputFiles("#csv_file", coffeeExport());
  await page.click("#upload-form button[type=submit]");
  await page.waitForURL(/\/upload\?bericht=/);
  await page.goto(`${backend.url}/settings?tab=zuordnungen`);
  await page.fill("#keyword-form .kw-group-input", "kaffee");
  await page.fill("#kw-category", "Genuss");
  await page.click("#keyword-form button[type=submit]");
  await page.waitForSelector("text=Zuordnung wurde gespeichert.");
});

after(async () => {
  await browser?.close();
  await backend?.stop();
});

test("thousands of proposals are shown a page at a time and keep their ticks", async () => {
  const preview = page.locator("#kw-preview");
  const count = preview.locator("[data-count]");
  const label = preview.locator("[data-page-label]");
  const boxes = preview.locator("tbody input[data-row]");
  await page.click("#kw-preview-load");
  await page.waitForSelector("#kw-preview:not([hidden]) input[data-row]");
  assert.equal((await count.textContent()).trim(), `${BOOKINGS} Änderungen vorgeschlagen, ${BOOKINGS} ausgewählt`);
  assert.equal(await boxes.count(), 100);
  assert.equal(await label.textContent(), "Seite 1 von 30 (Zeilen 1–100 von 3.000)");
  assert.ok(await preview.locator('[data-page-step="-1"]').isDisabled());

  await preview.locator('[data-page-step="1"]').click();
  assert.equal(await label.textContent(), "Seite 2 von 30 (Zeilen 101–200 von 3.000)");
  assert.equal(await boxes.first().getAttribute("aria-label"), "Zeile 101 übernehmen");
  await boxes.first().uncheck();
  assert.equal((await count.textContent()).trim(), `${BOOKINGS} Änderungen vorgeschlagen, ${BOOKINGS - 1} ausgewählt`);
  await screenshot(page, "68-rule-preview-pages");

  // Away and back: the tick given on page 2 is still there, the other rows still ticked.
  await preview.locator('[data-page-step="-1"]').click();
  assert.equal(await boxes.first().getAttribute("aria-label"), "Zeile 1 übernehmen");
  assert.ok(await boxes.first().isChecked());
  await preview.locator('[data-page-step="1"]').click();
  assert.equal(await boxes.first().isChecked(), false);

  for (let step = 2; step < 30; step++) await preview.locator('[data-page-step="1"]').click();
  assert.equal(await label.textContent(), "Seite 30 von 30 (Zeilen 2.901–3.000 von 3.000)");
  assert.ok(await preview.locator('[data-page-step="1"]').isDisabled());
  await preview.locator('[data-tick="none"]').click();
  assert.equal((await count.textContent()).trim(), `${BOOKINGS} Änderungen vorgeschlagen, 0 ausgewählt`);
  assert.ok(await preview.locator("[data-apply]").isDisabled());
  await preview.locator('[data-tick="all"]').click();
  assert.equal((await count.textContent()).trim(), `${BOOKINGS} Änderungen vorgeschlagen, ${BOOKINGS} ausgewählt`);

  // Applied, every page's rows change, not only the drawn one.
  await preview.locator("[data-apply]").click();
  await page.waitForSelector(`#kw-preview-message.alert-success:has-text('${BOOKINGS} Buchungen geändert.')`);
  await page.waitForSelector("#kw-preview [data-count]:has-text('Keine Änderungen')");
});

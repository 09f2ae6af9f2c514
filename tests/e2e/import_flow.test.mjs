// The import flow end to end: three files in one upload, one of them a table the readers cannot
// date; that one opened in the wizard, its date pattern set, imported, and the wizard's batch
// undone from the history.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { readFileSync } from "node:fs";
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

const fileLines = (page) =>
  page.locator("[data-file-line]").evaluateAll((items) => items.map((item) => item.getAttribute("data-file-line") + ": " + item.getAttribute("data-line-text")));

// Month first, as a card issuer abroad writes it: the readers take 25 for a month.
const AMERICAN = "Date;Payee;Amount\n11/25/2025;Diner Nord;-12,40\n11/28/2025;Arbeitgeber GmbH;2100,00\n";
const OTHER_BANK = "Buchungstag;Empfänger;Verwendungszweck;Betrag\n03.12.2025;Stadtwerke;Abschlag Dezember;-80,00\n";

test("three files at once, the undated one rescued in the wizard, its import undone", async () => {
  const context = await browser.newContext({ viewport: { width: 1366, height: 900 } });
  const page = await context.newPage();
  await setupFirstUser(page, backend.url, "anna", "geheim1");

  await page.goto(`${backend.url}/upload`);
  await page.setInputFiles("#csv_file", [
    { name: "ing.csv", mimeType: "text/csv", buffer: readFileSync(join(repoRoot, "tests", "fixtures", "ing_klein.csv")) },
    { name: "karte.csv", mimeType: "text/csv", buffer: Buffer.from(AMERICAN) },
    { name: "stadtwerke.csv", mimeType: "text/csv", buffer: Buffer.from(OTHER_BANK) },
  ]);
  await page.click("#upload-form button[type=submit]");
  await page.waitForURL(/\/upload\?bericht=/);
  const lines = await fileLines(page);
  assert.equal(lines.length, 3, lines.join("\n"));
  assert.match(lines[0], /^success: ing\.csv: ING CSV · .* · 3 importiert · bereits vorhanden: 0/);
  assert.match(lines[1], /^warning: karte\.csv: .*keine Buchung erkannt: 2 Zeilen ohne lesbares Datum/);
  assert.match(lines[2], /^success: stadtwerke\.csv: .* · 1 importiert · /);
  await screenshot(page, "80-import-flow-three-lines");

  // The undated file goes into the wizard's preview, under the controls.
  await page.locator("[data-file-line=warning]").getByRole("button", { name: "Mit dem Import-Assistenten öffnen" }).click();
  await page.waitForURL(/\/upload\/wizard\?vorschau=/);
  await page.waitForSelector("#wizard-mapping:not(.d-none)");
  await page.locator('select.wizard-field[data-column="Date"]').selectOption("datum");
  await page.locator('select.wizard-field[data-column="Payee"]').selectOption("beschreibung");
  await page.locator('select.wizard-field[data-column="Amount"]').selectOption("betrag");
  await page.waitForFunction(() => /0 Zeilen lesbar/.test(document.querySelector("#wizard-check-summary").textContent));
  await page.selectOption("#wizard-date-format", "MM/TT/JJJJ");
  await page.waitForFunction(() => /2 Zeilen lesbar · 2 neu/.test(document.querySelector("#wizard-check-summary").textContent));
  await page.click("#wizard-run-import");
  await page.waitForSelector("#wizard-import-result:not(.d-none)");
  assert.match(await page.textContent("#wizard-import-result"), /^2 importiert, 0 übersprungen/);
  await screenshot(page, "81-import-flow-wizard");
  assert.equal((await pageApi(page, "GET", "/api/buchungen?year=2025")).data.length, 3);

  // The history has the wizard's batch on top; undoing it leaves the uploads' bookings.
  await page.goto(`${backend.url}/upload`);
  const newest = page.locator("#import-history-rows tr").first();
  await newest.waitFor();
  const cells = (await newest.locator("td").allTextContents()).map((text) => text.trim());
  assert.deepEqual(cells.slice(3, 5), ["Import-Assistent", "2"]);
  await newest.getByRole("button", { name: "Rückgängig" }).click();
  await page.waitForSelector("#import-undo-confirm");
  await page.getByRole("button", { name: "Jetzt rückgängig machen" }).click();
  await page.waitForSelector("#import-history-message.alert-success");
  assert.equal((await page.textContent("#import-history-message")).trim(), "2 Buchungen entfernt.");
  const left = (await pageApi(page, "GET", "/api/buchungen?year=2025")).data;
  assert.deepEqual(left.map((booking) => booking.beschreibung).sort(), ["Stadtwerke Abschlag Dezember"]);
  await screenshot(page, "82-import-flow-undone");

  // A file that is no bank file is named on the report page beside the lines of the others.
  await page.setInputFiles("#csv_file", [
    { name: "notizen.md", mimeType: "text/markdown", buffer: Buffer.from("# Notizen\n") },
    { name: "stadtwerke.csv", mimeType: "text/csv", buffer: Buffer.from(OTHER_BANK) },
  ]);
  await page.click("#upload-form button[type=submit]");
  await page.waitForURL(/\/upload\?bericht=/);
  assert.deepEqual((await page.locator("[data-flash-category=error]").allTextContents()).map((text) => text.trim()),
    ["notizen.md: nicht importiert. Nur CSV-, XLSX-, CAMT- (XML, ZIP) und MT940-Dateien (STA, MTA, 940, TXT) sind erlaubt."]);
  assert.match((await fileLines(page))[0], /^info: stadtwerke\.csv: .* · 0 importiert · bereits vorhanden: 1/);
  await context.close();
});

// The tax year: mapping a starter category to a tax item on the page, the sums and marks that
// follow, a booking's labour share, and the bundle's download; screenshots at desktop and phone size.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { readFileSync, writeFileSync, mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startBackend, launchBrowser, screenshot, setupFirstUser, enterBooking } from "./support.mjs";

let backend;
let browser;
let page;
const jahr = new Date().getFullYear() - 1;  // the page opens on last year's return
const folder = mkdtempSync(join(tmpdir(), "zentavo-steuer-"));

before(async () => {
  backend = await startBackend();
  browser = await launchBrowser();
  page = await (await browser.newContext({ viewport: { width: 1366, height: 900 }, acceptDownloads: true })).newPage();
  await setupFirstUser(page, backend.url, "anna", "geheim1", { starterSet: true });
  const rezept = join(folder, "rezept.pdf");
  writeFileSync(rezept, "%PDF-1.4 Rezept");
  await enterBooking(page, backend.url, { datum: `${jahr}-02-03`, betrag: "64,90", beschreibung: "Apotheke Brille", kategorie: "Gesundheit", konto: "Bar", beleg: rezept });
  await enterBooking(page, backend.url, { datum: `${jahr}-05-10`, betrag: "80", beschreibung: "Zahnarzt Zuzahlung", kategorie: "Gesundheit", konto: "Bar" });
  await enterBooking(page, backend.url, { datum: `${jahr}-06-01`, betrag: "500", beschreibung: "Malerbetrieb Rechnung", kategorie: "Wohnen", konto: "Bar" });
});

after(async () => {
  await browser?.close();
  await backend?.stop();
});

async function mapCategory(kategorie, titel) {
  // The mapping folds away once anything is mapped.
  if (!(await page.locator("#steuer-zuordnung").evaluate((details) => details.open))) await page.click("#steuer-zuordnung > summary");
  const select = page.locator(`#steuer-zuordnung tr[data-kategorie="${kategorie}"][data-unterkategorie=""] select`);
  await Promise.all([page.waitForNavigation(), select.selectOption({ label: titel })]);
}

const itemRow = (posten) => page.locator(`tr.steuer-posten[data-posten="${posten}"]`);

test("a category mapped on the page gathers its bookings, with missing receipts and cash marked", async () => {
  await page.goto(`${backend.url}/steuerjahr`);
  await mapCategory("Gesundheit", "Krankheitskosten");
  assert.equal((await itemRow("krankheitskosten").locator("[data-summe]").textContent()).trim(), "144,90 €");
  assert.equal(await itemRow("krankheitskosten").locator("[data-anzahl]").getAttribute("data-anzahl"), "2");
  assert.match(await itemRow("krankheitskosten").textContent(), /1 ohne Beleg/);

  await mapCategory("Wohnen", "Handwerkerleistungen (Lohnanteil)");
  assert.match(await itemRow("handwerkerleistungen").textContent(), /1 bar bezahlt/);
  // The labour part of the invoice: 30 %.
  await page.locator("tr.steuer-buchungen summary", { hasText: "Handwerkerleistungen" }).click();
  const booking = page.locator("tr[data-buchung]", { hasText: "Malerbetrieb Rechnung" });
  await booking.locator("[data-anteil]").fill("30");
  await Promise.all([page.waitForNavigation(), booking.locator("[data-buchung-speichern]").click()]);
  assert.equal((await itemRow("handwerkerleistungen").locator("[data-summe]").textContent()).trim(), "150,00 €");
  await page.locator("tr.steuer-buchungen summary", { hasText: "Handwerkerleistungen" }).click();
  await screenshot(page, "70-steuerjahr");

  // A share above 100 % is refused where it was typed.
  await booking.locator("[data-anteil]").fill("130");
  await booking.locator("[data-buchung-speichern]").click();
  await page.waitForSelector("#steuer-meldung:not([hidden])");
  assert.match(await page.locator("#steuer-meldung").textContent(), /zwischen 0 und 100 %/);
});

test("the bundle downloads as one ZIP named after the year", async () => {
  await page.goto(`${backend.url}/steuerjahr?jahr=${jahr}`);
  const [download] = await Promise.all([page.waitForEvent("download"), page.click("#paket-download")]);
  assert.equal(download.suggestedFilename(), `steuer_${jahr}.zip`);
  const file = join(folder, "paket.zip");
  await download.saveAs(file);
  const bytes = readFileSync(file);
  assert.equal(bytes.subarray(0, 2).toString(), "PK");
  assert.ok(bytes.includes(Buffer.from(`belege/krankheitskosten/${jahr}-02-03_64,90_Apotheke_Brille.pdf`)));
});

test("the page on a phone", async () => {
  const phone = await (await browser.newContext({ viewport: { width: 390, height: 844 }, storageState: await page.context().storageState() })).newPage();
  await phone.goto(`${backend.url}/steuerjahr?jahr=${jahr}`);
  await phone.waitForSelector("tr.steuer-posten[data-posten=krankheitskosten]");
  const overflow = await phone.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth);
  const wide = await phone.evaluate(() => [...document.querySelectorAll("body *")].filter((e) => e.getBoundingClientRect().right > 392).slice(0, 5).map((e) => e.tagName + "." + e.className + " " + Math.round(e.getBoundingClientRect().right)));
  assert.ok(overflow <= 1, `page wider than the phone by ${overflow}px: ${wide.join(" | ")}`);
  await screenshot(phone, "71-steuerjahr-phone");
  await phone.close();
});

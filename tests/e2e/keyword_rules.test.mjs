// Keyword rules on the settings page: the category preview applies only the ticked bookings,
// rules come in from a spreadsheet in two steps, subcategory rules are kept and applied, and a
// reader of someone else's data gets the preview without the apply, on a phone too.
// The tests run in order and build on each other's data.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { deflateRawSync, crc32 } from "node:zlib";
import { startBackend, launchBrowser, screenshot, setupFirstUser, pageApi, enterBooking, logIn, switchOwner } from "./support.mjs";

let backend;
let browser;
let context;
let page;

const XLSX_TYPE = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";

// A zip archive of deflated members, enough for a workbook.
function zip(members) {
  const locals = [];
  const centrals = [];
  let offset = 0;
  for (const [name, text] of Object.entries(members)) {
    const nameBytes = Buffer.from(name, "utf8");
    const raw = Buffer.from(text, "utf8");
    const packed = deflateRawSync(raw);
    const fields = Buffer.alloc(26);
    fields.writeUInt16LE(20, 0); // version needed
    fields.writeUInt16LE(0x0800, 2); // names in UTF-8
    fields.writeUInt16LE(8, 4); // deflate
    fields.writeUInt32LE(0, 6); // time and date
    fields.writeUInt32LE(crc32(raw), 10);
    fields.writeUInt32LE(packed.length, 14);
    fields.writeUInt32LE(raw.length, 18);
    fields.writeUInt16LE(nameBytes.length, 22);
    fields.writeUInt16LE(0, 24);
    const local = Buffer.concat([Buffer.from([0x50, 0x4b, 0x03, 0x04]), fields, nameBytes, packed]);
    const central = Buffer.alloc(46);
    central.writeUInt32LE(0x02014b50, 0);
    central.writeUInt16LE(20, 4);
    fields.copy(central, 6);
    central.writeUInt32LE(offset, 42);
    centrals.push(Buffer.concat([central, nameBytes]));
    locals.push(local);
    offset += local.length;
  }
  const directory = Buffer.concat(centrals);
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0);
  end.writeUInt16LE(centrals.length, 8);
  end.writeUInt16LE(centrals.length, 10);
  end.writeUInt32LE(directory.length, 12);
  end.writeUInt32LE(offset, 16);
  return Buffer.concat([...locals, directory, end]);
}

// A one-sheet workbook of inline strings (numbers as number cells).
function workbook(rows) {
  const xml = (text) => String(text).replace(/[&<>"]/g, (c) => ({ "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;" })[c]);
  const cell = (value) => (typeof value === "number" ? `<c><v>${value}</v></c>` : `<c t="inlineStr"><is><t xml:space="preserve">${xml(value)}</t></is></c>`);
  const ns = 'xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"';
  const rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
  return zip({
    "[Content_Types].xml":
      '<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">' +
      '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/>' +
      '<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>' +
      '<Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/></Types>',
    "_rels/.rels": `<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="${rel}/officeDocument" Target="xl/workbook.xml"/></Relationships>`,
    "xl/_rels/workbook.xml.rels": `<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="${rel}/worksheet" Target="worksheets/sheet1.xml"/></Relationships>`,
    "xl/workbook.xml": `<?xml version="1.0" encoding="UTF-8"?><workbook ${ns} xmlns:r="${rel}"><sheets><sheet name="Zuordnungen" sheetId="1" r:id="rId1"/></sheets></workbook>`,
    "xl/worksheets/sheet1.xml": `<?xml version="1.0" encoding="UTF-8"?><worksheet ${ns}><sheetData>${rows.map((cells) => `<row>${cells.map(cell).join("")}</row>`).join("")}</sheetData></worksheet>`,
  });
}

function api(method, path, body) {
  return pageApi(page, method, path, body);
}

async function booking(text) {
  const rows = (await api("GET", `/api/buchungen?beschreibung=${encodeURIComponent(text)}`)).data;
  assert.equal(rows.length, 1, `one booking "${text}"`);
  return rows[0];
}

async function addRule(words, kategorie, unterkategorie = "") {
  await page.goto(`${backend.url}/settings?tab=zuordnungen`);
  await page.fill("#keyword-form .kw-group-input", words);
  await page.fill("#kw-category", kategorie);
  await page.fill("#kw-subcategory", unterkategorie);
  await page.click("#keyword-form button[type=submit]");
  await page.waitForSelector("text=Zuordnung wurde gespeichert.");
}

// The page is no wider than the phone: tables scroll inside their boxes.
async function assertFitsPhone(small, width, what) {
  const widths = await small.evaluate(() => ({ scroll: document.documentElement.scrollWidth, inner: window.innerWidth }));
  assert.ok(widths.scroll <= width + 1 && widths.scroll <= widths.inner + 1, `${what} wider than the phone: ${JSON.stringify(widths)}`);
}

before(async () => {
  backend = await startBackend();
  browser = await launchBrowser();
  context = await browser.newContext({ viewport: { width: 1366, height: 900 } });
  page = await context.newPage();
  await setupFirstUser(page, backend.url, "anna", "geheim1");
  for (const [datum, betrag, beschreibung] of [
    ["2026-03-05", "12,50", "Wochenmarkt am Rathaus"],
    ["2026-03-06", "48,10", "REWE Markt Kartenzahlung"],
    ["2026-03-07", "17,99", "Netflix Abo März"],
    ["2026-03-08", "61,00", "Aral Tankstelle"],
  ]) {
    await enterBooking(page, backend.url, { datum, betrag, beschreibung });
  }
  for (const name of ["Lebensmittel", "Freizeit"]) {
    await page.goto(`${backend.url}/settings?tab=hauptkategorien`);
    await page.fill("#category-form input[name=category_name]", name);
    await page.click("#category-form button[type=submit]");
    await page.waitForSelector(`#category-list li:has-text("${name}")`);
  }
});

after(async () => {
  await browser?.close();
  await backend?.stop();
});

test("the category preview proposes what the rules change and applies only the ticked bookings", async () => {
  await addRule("Wochenmarkt", "Lebensmittel");
  await addRule("REWE", "Lebensmittel", "Supermarkt");

  await page.click("#kw-preview-load");
  const rows = page.locator("#kw-preview tbody tr");
  await page.waitForSelector("#kw-preview:not([hidden]) input[data-row]");
  assert.equal(await rows.count(), 2);
  assert.equal((await page.textContent("#kw-preview [data-count]")).trim(), "2 Änderungen vorgeschlagen, 2 ausgewählt");
  const market = rows.filter({ hasText: "Wochenmarkt am Rathaus" });
  assert.match(await market.textContent(), /05\.03\.2026/);
  assert.match(await market.locator("td").nth(3).textContent(), /Sonstiges\s*Lebensmittel/);
  assert.equal((await market.locator("td").nth(5).textContent()).trim(), "Wochenmarkt");
  assert.match(await rows.filter({ hasText: "REWE Markt" }).locator("td").nth(4).textContent(), /Supermarkt/);

  // "keine" leaves nothing to apply; "alle" ticks everything again.
  await page.click("#kw-preview [data-tick=none]");
  assert.ok(await page.isDisabled("#kw-preview [data-apply]"));
  await page.click("#kw-preview [data-tick=all]");
  assert.ok(await page.isEnabled("#kw-preview [data-apply]"));

  await rows.filter({ hasText: "REWE Markt" }).locator("input[data-row]").uncheck();
  assert.equal((await page.textContent("#kw-preview [data-count]")).trim(), "2 Änderungen vorgeschlagen, 1 ausgewählt");
  await screenshot(page, "50-rules-preview-desktop");
  await page.click("#kw-preview [data-apply]");
  await page.waitForSelector("#kw-preview-message.alert-success:has-text('1 Buchung geändert.')");
  // The preview is loaded again: what was left out is still proposed.
  await page.waitForFunction(() => document.querySelectorAll("#kw-preview input[data-row]").length === 1);
  assert.match(await rows.first().textContent(), /REWE Markt/);

  const market2 = await booking("Wochenmarkt");
  assert.equal(market2.kategorie, "Lebensmittel");
  const rewe = await booking("REWE");
  assert.deepEqual([rewe.kategorie, rewe.kategorie2 || ""], ["Sonstiges", ""]);
});

test("rules come in from a spreadsheet: refusals are shown, then new and changed rules are chosen and applied", async () => {
  await page.goto(`${backend.url}/settings?tab=zuordnungen`);
  const refused = [
    [{ name: "regeln.csv", mimeType: "text/csv", buffer: Buffer.from("Schlüsselwort;Hauptkategorie\n") }, "Nur .xlsx-Dateien erlaubt"],
    [{ name: "regeln.xlsx", mimeType: XLSX_TYPE, buffer: workbook([["Schlüsselwort", "Kategorie"], ["Shell", "Auto"]]) },
      "Fehlende Pflichtspalten: Hauptkategorie. Erwartet: Schlüsselwort, Hauptkategorie, Unterkategorie (optional)"],
    [{ name: "regeln.XLSX", mimeType: XLSX_TYPE, buffer: workbook([["Schlüsselwort", "Hauptkategorie"]]) }, "Keine gültigen Zeilen in der Datei gefunden"],
  ];
  for (const [file, error] of refused) {
    await page.setInputFiles("#kw-import-file", file);
    await page.click("#kw-import-form button[type=submit]");
    await page.waitForSelector(`#kw-import-message:not([hidden]):has-text(${JSON.stringify(error)})`);
    assert.ok(await page.locator("#kw-import-result").isHidden(), `no result for ${file.name}`);
  }

  // The exported layout: an id column first, rules in display form.
  const rules = workbook([
    ["id", "Schlüsselwort", "Hauptkategorie", "Unterkategorie"],
    [1, "(Aral) ODER (Shell)", "Auto", ""],
    [2, "Netflix + Abo", "Freizeit", "Streaming"],
    [3, "REWE", "Lebensmittel", "Einkauf"],
    [4, "Wochenmarkt", "Lebensmittel", ""],
    [5, "Netflix+Abo", "Freizeit", ""],
  ]);
  await page.setInputFiles("#kw-import-file", { name: "zuordnungen.xlsx", mimeType: XLSX_TYPE, buffer: rules });
  await page.click("#kw-import-form button[type=submit]");
  await page.waitForSelector("#kw-import-result:not([hidden])");
  const fresh = page.locator("#kw-import-new tbody tr");
  assert.deepEqual((await fresh.locator(".rule-cell").allTextContents()).map((text) => text.trim()), ["(Aral) ODER (Shell)", "Netflix + Abo"]);
  const changed = page.locator("#kw-import-updated tbody tr");
  assert.equal(await changed.count(), 1);
  assert.match(await changed.locator("td").nth(3).textContent(), /Supermarkt\s*Einkauf/);
  assert.match(await page.textContent("#kw-import-unchanged summary"), /1 Zuordnung ist schon so gespeichert/);
  const warnings = await page.textContent("#kw-import-warnings");
  assert.match(warnings, /Unbekannte Hauptkategorie „Auto" für Schlüsselwort „\(Aral\) ODER \(Shell\)" – wird trotzdem angelegt/);
  assert.match(warnings, /Doppelter Schlüsselwort-Eintrag übersprungen: „Netflix \+ Abo"/);

  await fresh.filter({ hasText: "Aral" }).locator("input[data-row]").uncheck();
  assert.match(await page.textContent("#kw-import-chosen"), /2 Zuordnungen werden übernommen/);
  await screenshot(page, "51-rules-import-desktop");
  await page.click("#kw-import-apply");
  await page.waitForSelector("#kw-import-done:has-text('1 Zuordnung neu angelegt, 1 Zuordnung geändert.')");
  assert.equal(new URL(page.url()).searchParams.get("tab"), "zuordnungen");

  const list = page.locator("#keyword-table tbody tr");
  const netflix = list.filter({ hasText: "Netflix + Abo" });
  assert.deepEqual((await netflix.locator("td").allTextContents()).slice(2, 4).map((text) => text.trim()), ["Freizeit", "Streaming"]);
  assert.equal(await list.filter({ hasText: "Aral" }).count(), 0);
  assert.equal((await list.filter({ hasText: "REWE" }).locator("td").nth(3).textContent()).trim(), "Einkauf");
  // The message is shown once, not again on the next visit.
  await page.reload();
  assert.equal(await page.locator("#kw-import-done").count(), 0);
});

test("subcategory rules are added, listed, applied to bookings of their category and deleted", async () => {
  await page.goto(`${backend.url}/settings?tab=unterkategorien`);
  await page.waitForSelector("#subrule-table tbody:has-text('Noch keine Regeln')");

  // Missing fields are named before anything is sent.
  await page.fill("#subrule-keyword", "Wochenmarkt");
  await page.click("#subrule-form button[type=submit]");
  await page.waitForSelector("#subrule-form-message:has-text('Bitte Schlüsselwörter, Kategorie und Unterkategorie angeben.')");

  for (const [words, kategorie, unterkategorie] of [["Wochenmarkt", "Lebensmittel", "Markt"], ["Netflix + Abo", "Freizeit", "Streaming"]]) {
    await page.fill("#subrule-keyword", words);
    await page.selectOption("#subrule-kategorie", kategorie);
    await page.fill("#subrule-unterkategorie", unterkategorie);
    await page.click("#subrule-form button[type=submit]");
    await page.waitForSelector(`#subrule-table tbody tr:has-text(${JSON.stringify(unterkategorie)})`);
  }
  const stored = (await api("GET", "/api/keyword-subcategory")).data.map((rule) => [rule.schluesselwort, rule.kategorie, rule.unterkategorie]);
  assert.deepEqual(stored, [["[{\"keywords\": [\"Netflix\", \"Abo\"]}]", "Freizeit", "Streaming"], ["Wochenmarkt", "Lebensmittel", "Markt"]]);
  assert.deepEqual((await page.locator("#subrule-table .rule-cell").allTextContents()).sort(), ["Netflix + Abo", "Wochenmarkt"]);
  assert.equal((await page.textContent("#subrule-count")).trim(), "2");
  await page.selectOption("#subrule-filter", "Freizeit");
  await page.waitForFunction(() => document.querySelectorAll("#subrule-table tbody tr[data-rule-id]").length === 1);

  // Only the market booking has the rule's category; the Netflix booking is still "Sonstiges".
  await page.click("#subrule-preview-load");
  await page.waitForSelector("#subrule-preview:not([hidden]) input[data-row]");
  const rows = page.locator("#subrule-preview tbody tr");
  assert.equal(await rows.count(), 1);
  assert.match(await rows.first().textContent(), /Wochenmarkt am Rathaus.*Lebensmittel.*Markt/);
  await screenshot(page, "52-subcategory-rules-desktop");
  await page.click("#subrule-preview [data-apply]");
  await page.waitForSelector("#subrule-preview-message.alert-success:has-text('1 Buchung geändert.')");
  await page.waitForSelector("#subrule-preview [data-count]:has-text('Keine Änderungen')");
  assert.equal((await booking("Wochenmarkt")).kategorie2, "Markt");

  await page.selectOption("#subrule-filter", "");
  await page.waitForFunction(() => document.querySelectorAll("#subrule-table tbody tr[data-rule-id]").length === 2);
  page.once("dialog", (dialog) => dialog.accept());
  await page.locator("#subrule-table tbody tr", { hasText: "Wochenmarkt" }).locator("[data-delete]").click();
  await page.waitForFunction(() => document.querySelectorAll("#subrule-table tbody tr[data-rule-id]").length === 1);
  assert.deepEqual((await api("GET", "/api/keyword-subcategory")).data.map((rule) => rule.unterkategorie), ["Streaming"]);
});

async function share(withWrite) {
  await page.goto(`${backend.url}/settings?tab=freigaben`);
  await page.selectOption("#share-grantee", "ben");
  await page.setChecked("#share-can-write", withWrite);
  await page.click("#share-form button[type=submit]");
  await page.waitForSelector("text=Freigabe gespeichert.");
}

test("a refused apply says why; a reader sees the previews on a phone but cannot apply them", async () => {
  await page.goto(`${backend.url}/admin/`);
  await page.fill("#new-username", "ben");
  await page.fill("#new-password", "bens-passwort");
  await page.click("#create-user-form button[type=submit]");
  await page.waitForSelector("text=Benutzer „ben\" wurde angelegt.");
  await share(true);

  const phone = await browser.newContext({ viewport: { width: 375, height: 812 }, isMobile: true, hasTouch: true });
  try {
    const small = await phone.newPage();
    await logIn(small, backend.url, "ben", "bens-passwort");
    await switchOwner(small, "anna");

    // Ben may write when the page opens; Anna takes the right away before he applies.
    await small.goto(`${backend.url}/settings?tab=zuordnungen`);
    await small.click("#kw-preview-load");
    await small.waitForSelector("#kw-preview:not([hidden]) input[data-row]");
    assert.match(await small.textContent("#kw-preview tbody"), /REWE Markt Kartenzahlung/);
    await share(false);
    await small.click("#kw-preview [data-apply]");
    await small.waitForSelector("#kw-preview-message.alert-danger:has-text('Kein Schreibrecht im aktuellen Datenbereich')");
    assert.equal((await booking("REWE")).kategorie, "Sonstiges");

    // As a reader he gets the preview only.
    await small.reload();
    await small.click("#kw-preview-load");
    await small.waitForSelector("#kw-preview:not([hidden]) input[data-row]");
    assert.ok(await small.isDisabled("#kw-preview [data-apply]"));
    assert.match(await small.textContent("#kw-preview"), /Nur Vorschau/);
    await assertFitsPhone(small, 375, "rule preview");
    await screenshot(small, "53-rules-preview-phone");

    await small.setInputFiles("#kw-import-file", { name: "zuordnungen.xlsx", mimeType: XLSX_TYPE, buffer: workbook([["Schlüsselwort", "Hauptkategorie"], ["Kino", "Freizeit"]]) });
    await small.click("#kw-import-form button[type=submit]");
    await small.waitForSelector("#kw-import-result:not([hidden])");
    assert.ok(await small.isDisabled("#kw-import-apply"));
    await assertFitsPhone(small, 375, "rule import");
    await screenshot(small, "54-rules-import-phone");

    await small.goto(`${backend.url}/settings?tab=unterkategorien`);
    await small.waitForSelector("#subrule-table tbody tr[data-rule-id]");
    assert.equal(await small.locator("#subrule-form, #subrule-table [data-delete]").count(), 0);
    await small.click("#subrule-preview-load");
    await small.waitForSelector("#subrule-preview:not([hidden]) [data-count]:has-text('Keine Änderungen')");
    await assertFitsPhone(small, 375, "subcategory rules");
    await screenshot(small, "55-subcategory-rules-phone");
  } finally {
    await phone.close();
  }
});

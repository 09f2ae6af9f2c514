// The settings page in a browser: accounts edited in place, categories, keyword rules (a word and
// groups) used by a re-categorisation, tabs that survive a reload, a read-only share seen from
// the other side, the reference-data mode, the full export re-imported by another user and the
// rule workbook loaded back; screenshots at desktop and phone size.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { startBackend, launchBrowser, screenshot, setupFirstUser, repoRoot, logIn, switchOwner } from "./support.mjs";

let backend;
let browser;
let page;

before(async () => {
  backend = await startBackend();
  browser = await launchBrowser();
  page = await (await browser.newContext({ viewport: { width: 1366, height: 900 } })).newPage();
  page.on("dialog", (dialog) => dialog.accept());
  await setupFirstUser(page, backend.url, "anna", "geheim1");
  await page.goto(`${backend.url}/upload`);
  await page.setInputFiles("#csv_file", join(repoRoot, "tests", "fixtures", "ing_klein.csv"));
  await page.click("#upload-form button[type=submit]");
  await page.waitForURL(/\/upload\?bericht=/);
});

after(async () => {
  await browser?.close();
  await backend?.stop();
});

async function flash() {
  return (await page.locator("[data-flash-category]").first().textContent()).trim();
}

async function bookings(client) {
  const answer = await client.request.get(`${backend.url}/api/buchungen?year=2024`);
  assert.equal(answer.status(), 200);
  return answer.json();
}

test("accounts, categories and keyword rules; a re-categorisation uses the rules", async () => {
  await page.goto(`${backend.url}/settings`);
  await page.click('[data-tab="konten"]');
  assert.equal(new URL(page.url()).searchParams.get("tab"), "konten");
  await page.fill("#konto-name", "Tagesgeld");
  await page.fill("#konto-beschreibung", "Haushalt");
  await page.fill("#konto-iban", "DE98765432109876543210");
  await page.click("#konto-form button[type=submit]");
  await page.waitForURL(/tab=konten/);
  assert.equal(await flash(), "Konto wurde angelegt.");

  // The account of the imported export is there already, known by its IBAN. Edited in place:
  // the row opens its form, the new name is shown after saving.
  const row = page.locator("#konten-table tr.view-row", { hasText: "DE12345678901234567890" });
  await row.locator("[data-edit-inline]").click();
  const editor = page.locator("#konten-table tr.edit-row:not([hidden])");
  await editor.locator('input[name="name"]').fill("Giro gemeinsam");
  await editor.locator("button[type=submit]").click();
  await page.waitForURL(/tab=konten/);
  assert.equal(await flash(), "Konto wurde aktualisiert.");
  assert.deepEqual(await page.locator("#konten-table tr.view-row td.fw-semibold").allTextContents(), ["Giro gemeinsam", "Tagesgeld"]);
  // The tab survives a reload.
  await page.reload();
  assert.equal(await page.locator("#pane-konten").isVisible(), true);
  await screenshot(page, "60-settings-konten");

  await page.click('[data-tab="hauptkategorien"]');
  for (const name of ["Lebensmittel", "Wohnen"]) {
    await page.fill('#category-form input[name="category_name"]', name);
    await page.click("#category-form button[type=submit]");
    await page.waitForURL(/tab=hauptkategorien/);
  }
  // "Sonstiges" is listed too: the bookings entered so far name it.
  assert.deepEqual(await page.locator("#category-list li .fw-semibold").allTextContents(), ["Lebensmittel", "Sonstiges", "Wohnen"]);

  // A plain word, then a rule of two groups built in the group editor.
  await page.click('[data-tab="zuordnungen"]');
  await page.locator("#keyword-form .kw-group-input").first().fill("rewe");
  await page.fill("#kw-category", "Lebensmittel");
  await page.click("#keyword-form button[type=submit]");
  await page.waitForURL(/tab=zuordnungen/);
  assert.equal(await flash(), "Zuordnung wurde gespeichert.");
  await page.locator("#keyword-form .kw-group-input").first().fill("miete + november");
  await page.click("#keyword-form .kw-add-group");
  await page.locator("#keyword-form .kw-group-input").nth(1).fill("kaltmiete");
  await page.fill("#kw-category", "Wohnen");
  await page.fill("#kw-subcategory", "Miete");
  await page.click("#keyword-form button[type=submit]");
  await page.waitForURL(/tab=zuordnungen/);
  const shown = await page.locator("#keyword-table .kw-display").allTextContents();
  assert.deepEqual(shown.sort(), ["(miete + november) ODER (kaltmiete)", "rewe"]);
  await screenshot(page, "61-settings-rules");

  // The edit form comes back with both groups.
  await page.locator("#keyword-table tr", { hasText: "kaltmiete" }).locator('a[title="Bearbeiten"]').click();
  await page.waitForURL(/mapping_id=/);
  assert.deepEqual(await page.locator("#keyword-form .kw-group-input").evaluateAll((inputs) => inputs.map((i) => i.value)),
    ["miete + november", "kaltmiete"]);

  // The run first shows what it would change, and changes it on confirmation.
  await page.click("#reload-categories-form button[type=submit]");
  await page.locator("#reload-dry-run [data-dry-run-apply]").click();
  await page.waitForURL(`${backend.url}/dashboard`);
  const byText = Object.fromEntries((await bookings(page)).map((b) => [b.beschreibung, b.kategorie]));
  const find = (part) => Object.entries(byText).find(([text]) => text.includes(part))?.[1];
  assert.equal(find("REWE"), "Lebensmittel");
  assert.equal(find("Miete November"), "Wohnen");
  assert.equal(find("Gehalt"), "Sonstiges");
});

test("a read-only share seen from the other side; the reference-data mode", async () => {
  await page.goto(`${backend.url}/admin/`);
  await page.fill("#new-username", "ben");
  await page.fill("#new-password", "bens-passwort");
  await page.click("#create-user-form button[type=submit]");
  await page.waitForSelector('#user-table tr[data-user="ben"]');

  await page.goto(`${backend.url}/settings?tab=freigaben`);
  await page.selectOption("#share-grantee", "ben");
  await page.click("#share-form button[type=submit]");
  await page.waitForURL(/tab=freigaben/);
  assert.equal(await flash(), "Freigabe gespeichert.");
  assert.match(await page.locator("#shares-given").textContent(), /ben\s*Nur lesen/);

  // Ben on a phone: switches to anna's data and can read but not write.
  const phone = await browser.newContext({ viewport: { width: 390, height: 844 }, isMobile: true, hasTouch: true });
  const ben = await phone.newPage();
  await logIn(ben, backend.url, "ben", "bens-passwort");
  await ben.goto(`${backend.url}/settings?tab=freigaben`);
  assert.match(await ben.locator("#shares-received").textContent(), /anna\s*Nur lesen/);
  await switchOwner(ben, "anna");
  await ben.goto(`${backend.url}/settings?tab=zuordnungen`);
  assert.equal(await ben.locator(".page-header .badge", { hasText: "Nur Lesezugriff" }).count(), 1);
  assert.equal(await ben.locator("#reload-categories-form").count(), 0);
  assert.equal((await bookings(ben)).length, 3);
  const token = await ben.locator('meta[name="csrf-token"]').getAttribute("content");
  const refused = await ben.request.post(`${backend.url}/settings`, { form: { csrf_token: token, form_type: "konto", name: "Fremd" } });
  assert.equal(refused.status(), 403);
  assert.match(await refused.text(), /Kein Schreibrecht im aktuellen Datenbereich\./);
  const noOverflow = await ben.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth);
  assert.equal(noOverflow, true);
  await screenshot(ben, "62-settings-readonly-phone");
  await phone.close();

  // Per-user reference data: anna keeps her rules as her own copy.
  await page.goto(`${backend.url}/settings?tab=admin`);
  await page.check("#ref-per-user");
  await page.click("#ref-mode-form button[type=submit]");
  await page.waitForURL(/tab=admin/);
  assert.equal(await flash(), "Referenzdaten-Modus auf „per_user“ gesetzt.");
  await screenshot(page, "63-settings-admin");
  await page.click('[data-tab="zuordnungen"]');
  assert.equal(await page.locator("#keyword-table .kw-display").count(), 2);
});

test("all bookings exported and re-imported into a second user; the rule workbook comes back through the rule import", async () => {
  const folder = await mkdtemp(join(tmpdir(), "zentavo-export-"));
  const download = async (client, selector) => {
    const [file] = await Promise.all([client.waitForEvent("download"), client.click(selector)]);
    const target = join(folder, file.suggestedFilename());
    await file.saveAs(target);
    return { name: file.suggestedFilename(), path: target };
  };
  await page.goto(`${backend.url}/settings?tab=export`);
  const csv = await download(page, "#export-all-link");
  assert.match(csv.name, /^alle_buchungen_\d{8}\.csv$/);

  // Ben, in his own data on a desktop, loads anna's file: everything once, then only duplicates.
  const desk = await browser.newContext({ viewport: { width: 1280, height: 860 } });
  const ben = await desk.newPage();
  await logIn(ben, backend.url, "ben", "bens-passwort");
  const load = async () => {
    await ben.goto(`${backend.url}/settings?tab=export`);
    await ben.setInputFiles('#import-all-form input[name="csv_file"]', csv.path);
    await ben.click("#import-all-form button[type=submit]");
    await ben.waitForURL(/tab=export/);
    return (await ben.locator("[data-flash-category]").first().textContent()).trim();
  };
  assert.equal(await load(), `${csv.name}: 3 Buchungen erfolgreich importiert.`);
  assert.equal(await load(), `${csv.name}: Bereits vorhanden: 3.`);
  // Empty texts come back as null, as the file cannot tell them apart.
  const shown = (list) => list.map((b) => [b.datum, b.beschreibung, b.kategorie || "", b.kategorie2 || "", b.soll, b.haben]).sort();
  const annas = shown(await bookings(page));
  const bens = shown(await bookings(ben));
  assert.deepEqual(bens, annas);
  await screenshot(ben, "64-settings-export");
  await desk.close();

  // The rule workbook: a rule deleted since comes back as new, the other stays unchanged.
  const workbook = await download(page, "#export-keywords-link");
  assert.match(workbook.name, /^keyword_mappings_\d{8}\.xlsx$/);
  await page.goto(`${backend.url}/settings?tab=zuordnungen`);
  await page.locator("#keyword-table tr", { hasText: "rewe" }).locator('button[title="Löschen"]').click();
  await page.waitForURL(/tab=zuordnungen/);
  assert.equal(await page.locator("#keyword-table .kw-display").count(), 1);
  await page.setInputFiles("#kw-import-file", workbook.path);
  await page.click("#kw-import-form button[type=submit]");
  await page.waitForSelector("#kw-import-result:not([hidden])");
  assert.equal(await page.locator("#kw-import-new tbody tr").count(), 1);
  assert.match(await page.locator("#kw-import-new tbody").textContent(), /rewe/);
  await page.click("#kw-import-apply");
  await page.waitForFunction(() => document.querySelectorAll("#keyword-table .kw-display").length === 2);
  assert.deepEqual((await page.locator("#keyword-table .kw-display").allTextContents()).sort(), ["(miete + november) ODER (kaltmiete)", "rewe"]);
  await rm(folder, { recursive: true, force: true });
});

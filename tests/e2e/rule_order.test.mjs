// The order of the keyword rules in the rules tab: a new narrower rule goes first, the arrows
// change the order for good, each rule shows its hits, the check names the beaten rule and the
// disagreeing pair with links to them, and "Alle Buchungen neu zuordnen" shows what would
// change, grouped by rule, before it changes anything. Subcategory rules of one category change
// places with the arrows too.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { startBackend, launchBrowser, screenshot, setupFirstUser, repoRoot, pageApi } from "./support.mjs";

let backend;
let browser;
let page;

before(async () => {
  backend = await startBackend();
  browser = await launchBrowser();
  page = await (await browser.newContext({ viewport: { width: 1366, height: 900 } })).newPage();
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

async function addRule(words, kategorie) {
  await page.goto(`${backend.url}/settings?tab=zuordnungen`);
  await page.locator("#keyword-form .kw-group-input").first().fill(words);
  await page.fill("#kw-category", kategorie);
  await page.click("#keyword-form button[type=submit]");
  await page.waitForURL(/tab=zuordnungen/);
}

const shownRules = () => page.locator("#keyword-table .kw-display").allTextContents();
const exactly = (text) => new RegExp(`^${text.replace(/[+()]/g, "\\$&")}$`);
const row = (text) => page.locator("#keyword-table tbody tr", { has: page.locator(".kw-display", { hasText: exactly(text) }) });

test("order, hits, the check and the dry run of the rules tab", async () => {
  await addRule("rewe", "Lebensmittel");
  await addRule("rewe + markt", "Einkauf");
  assert.deepEqual(await shownRules(), ["rewe + markt", "rewe"]);  // more words: tried first
  assert.match(await page.locator("#rule-order-hint").textContent(), /vor die erste Regel mit weniger Wörtern/);

  // Hits: the narrow rule takes the REWE booking, the broad one is beaten and named by the check.
  await page.waitForFunction(() => document.querySelector("#keyword-table [data-rule-hits]")?.textContent !== "");
  assert.equal((await row("rewe + markt").locator("[data-rule-hits]").textContent()).trim(), "1");
  assert.equal((await row("rewe").locator("[data-rule-hits]").textContent()).trim(), "0");
  assert.match(await row("rewe").locator("[data-rule-last]").textContent(), /ruht/);
  const beaten = page.locator('[data-check-list="verdeckt"]');
  await beaten.waitFor();
  assert.match(await beaten.textContent(), /Nr\. 2: rewe → Lebensmittel/);
  assert.match(await page.locator('[data-check-list="konflikte"]').textContent(), /rewe \+ markt → Einkauf und Nr\. 2: rewe → Lebensmittel: 1 gemeinsame Buchung/);
  await beaten.locator("a").click();
  assert.equal(new URL(page.url()).hash, `#regel-${await row("rewe").getAttribute("data-mapping-id")}`);

  // Moved up, the broad rule wins and keeps its place after a reload.
  await row("rewe").locator('[data-rule-move="up"]').click();
  await page.waitForFunction(() => document.querySelector("#keyword-table .kw-display")?.textContent === "rewe");
  await page.reload();
  assert.deepEqual(await shownRules(), ["rewe", "rewe + markt"]);
  assert.deepEqual(await page.locator("#keyword-table [data-rule-rank]").allTextContents(), ["1", "2"]);
  await page.waitForFunction(() => !document.querySelector('[data-check-list="verdeckt"]').hidden);
  assert.match(await page.locator('[data-check-list="verdeckt"]').textContent(), /Nr\. 2: rewe \+ markt/);

  // The dry run lists the changes by rule and changes nothing until it is confirmed.
  await page.click("#reload-categories-form button[type=submit]");
  const panel = page.locator("#reload-dry-run");
  await panel.waitFor();
  assert.match(await panel.locator("[data-dry-run-summary]").textContent(), /^1 Buchung bekäme eine andere Kategorie oder Unterkategorie; 2 Buchungen bleiben, wie sie sind\.$/);
  assert.deepEqual((await panel.locator("[data-dry-run-group]").allTextContents()).map((text) => text.trim().replace(/\s+/g, " ")),
    ["Alle 1", "Nr. 1: rewe 1"]);
  await panel.locator('[data-dry-run-group]', { hasText: "Nr. 1: rewe" }).click();
  assert.deepEqual(await panel.locator("[data-dry-run-rows] tr ins").allTextContents(), ["Lebensmittel"]);
  await screenshot(page, "65-rule-order-dry-run");
  const before = await (await page.request.get(`${backend.url}/api/buchungen?year=2024`)).json();
  assert.ok(before.every((booking) => booking.kategorie !== "Lebensmittel"));

  await panel.locator("[data-dry-run-apply]").click();
  await page.waitForURL(`${backend.url}/dashboard`);
  const after = await (await page.request.get(`${backend.url}/api/buchungen?year=2024`)).json();
  const byText = Object.fromEntries(after.map((booking) => [booking.beschreibung, booking.kategorie]));
  assert.equal(Object.entries(byText).find(([text]) => text.includes("REWE"))[1], "Lebensmittel");
  assert.equal(Object.values(byText).filter((kategorie) => kategorie === "Sonstiges").length, 2);
});

test("subcategory rules of one category change places, those of another stay", async () => {
  await page.goto(`${backend.url}/settings?tab=unterkategorien`);
  for (const [schluesselwort, kategorie, unterkategorie] of [["markt", "Lebensmittel", "Wochenmarkt"], ["kino", "Freizeit", "Film"],
    ['[{"keywords": ["rewe", "markt"]}]', "Lebensmittel", "Supermarkt"]]) {
    assert.equal((await pageApi(page, "POST", "/api/keyword-subcategory", { schluesselwort, kategorie, unterkategorie })).status, 200);
  }
  await page.reload();
  const shown = () => page.locator("#subrule-table .rule-cell").allTextContents();
  await page.waitForSelector("#subrule-table tbody tr[data-rule-id]");
  assert.deepEqual(await shown(), ["kino", "rewe + markt", "markt"]);  // by category; the narrower rule first
  assert.match(await page.locator("#subrule-table tbody tr", { hasText: "rewe + markt" }).textContent(), /^rewe \+ marktLebensmittelSupermarkt1/);
  await page.locator("#subrule-table tbody tr", { hasText: /^markt/ }).locator('[data-move="up"]').click();
  await page.waitForFunction(() => document.querySelector("#subrule-table tbody tr:nth-child(2) .rule-cell")?.textContent === "markt");
  assert.deepEqual(await shown(), ["kino", "markt", "rewe + markt"]);
  const preview = (await pageApi(page, "GET", "/api/subcategory-preview")).data;
  assert.deepEqual(preview.map((p) => p.neue_unterkategorie), ["Wochenmarkt"]);
});

test("a rule with conditions is written in the editor, refused while its amount is none, shown in words", async () => {
  await page.goto(`${backend.url}/settings?tab=zuordnungen`);
  const block = page.locator("#keyword-form .kw-group-block").first();
  await block.locator(".kw-group-input").fill("gehalt");
  await block.locator(".kw-conditions summary").click();
  await block.locator(".kw-nicht").fill("bonus, prämie");
  await block.locator(".kw-von").fill("viel");
  await block.locator(".kw-richtung").selectOption("einnahme");
  await page.fill("#kw-category", "Einkommen");
  await page.click("#keyword-form button[type=submit]");
  await page.waitForURL(/tab=zuordnungen/);
  assert.match(await page.locator("[data-flash-category]").first().textContent(), /Gruppe 1, Bedingung „betrag_von“: „viel“ ist kein Betrag/);

  const again = page.locator("#keyword-form .kw-group-block").first();
  await again.locator(".kw-group-input").fill("gehalt");
  await again.locator(".kw-conditions summary").click();
  await again.locator(".kw-nicht").fill("bonus, prämie");
  await again.locator(".kw-von").fill("1.000,00");
  await again.locator(".kw-richtung").selectOption("einnahme");
  await page.fill("#kw-category", "Einkommen");
  await page.click("#keyword-form button[type=submit]");
  await page.waitForURL(/tab=zuordnungen/);
  const shown = "gehalt; nicht: bonus, prämie; Betrag ab 1.000,00; nur Einnahmen";
  assert.ok((await shownRules()).includes(shown));
  await page.waitForFunction(() => [...document.querySelectorAll("#keyword-table [data-rule-hits]")].every((cell) => cell.textContent !== ""));
  assert.equal((await row(shown).locator("[data-rule-hits]").textContent()).trim(), "1");
  // Opened for editing, the conditions come back as they were written.
  await row(shown).locator('a[title="Bearbeiten"]').click();
  await page.waitForURL(/mapping_id=/);
  const edited = page.locator("#keyword-form .kw-group-block").first();
  assert.equal(await edited.locator(".kw-von").inputValue(), "1000");
  assert.equal(await edited.locator(".kw-richtung").inputValue(), "einnahme");
  assert.equal(await edited.locator(".kw-nicht").inputValue(), "bonus, prämie");
  await screenshot(page, "66-rule-conditions");
});

test("a rule on the own account is written with the editor, tried alone and then applied", async () => {
  await page.goto(`${backend.url}/settings?tab=zuordnungen`);
  const block = page.locator("#keyword-form .kw-group-block").first();
  await block.locator(".kw-group-input").fill("miete");
  await block.locator(".kw-conditions summary").click();
  await block.locator(".kw-konto").fill("DE12 3456 7890 1234 5678 90");
  assert.equal(await page.locator("#keyword-form .kw-read-back").textContent(), "Regel: miete; Konto DE12 3456 7890 1234 5678 90");
  await page.fill("#kw-category", "Wohnen");
  await page.click("#keyword-form button[type=submit]");
  await page.waitForURL(/tab=zuordnungen/);
  const shown = "miete; Konto DE12 3456 7890 1234 5678 90";
  assert.ok((await shownRules()).includes(shown), (await shownRules()).join(" | "));

  // Tried alone: the rent booking would move, nothing has changed yet.
  await row(shown).locator("[data-rule-try]").click();
  const panel = page.locator("#reload-dry-run");
  await panel.waitFor();
  assert.match(await panel.locator("[data-dry-run-title]").textContent(), /^Vorschau: Nr\. \d+: miete; Konto DE12 3456 7890 1234 5678 90 anwenden$/);
  assert.match(await panel.locator("[data-dry-run-summary]").textContent(), /^1 Buchung bekäme eine andere Kategorie oder Unterkategorie/);
  assert.deepEqual(await panel.locator("[data-dry-run-rows] tr ins").allTextContents(), ["Wohnen"]);
  assert.equal(await panel.locator("[data-dry-run-group]").count(), 0);
  const rent = async () => (await (await page.request.get(`${backend.url}/api/buchungen?year=2024`)).json()).find((b) => b.beschreibung.includes("Miete")).kategorie;
  assert.notEqual(await rent(), "Wohnen");
  await screenshot(page, "67-rule-try-alone");

  await panel.locator("[data-dry-run-apply]").click();
  await page.waitForSelector("#rule-order-message.alert-success:has-text('1 Buchung nach')");
  assert.ok(await panel.isHidden());
  assert.equal(await rent(), "Wohnen");
  await page.waitForFunction((text) => [...document.querySelectorAll("#keyword-table tbody tr")]
    .some((tr) => tr.querySelector(".kw-display")?.textContent === text && tr.querySelector("[data-rule-hits]").textContent === "1"), shown);
});

test("\"Kategorie mit Regel anlegen\" writes its rule with the same editor and conditions", async () => {
  await page.goto(`${backend.url}/buchungen`);
  await page.click("#grid-quick");
  await page.waitForSelector("#quick-category.show");
  await page.fill("#quick-name", "Lohn");
  await page.fill("#quick-rule", "gehalt");
  const editor = page.locator("#quick-rule-editor");
  await editor.locator(".kw-conditions summary").click();
  await editor.locator(".kw-richtung").selectOption("einnahme");
  assert.equal(await editor.locator(".kw-read-back").textContent(), "Regel: gehalt; nur Einnahmen");
  await page.waitForSelector("#quick-count:has-text('passen zu dieser Regel')");
  await screenshot(page, "69-quick-rule-editor");
  await page.click("#quick-form button[type=submit]");
  await page.waitForSelector("text=Kategorie „Lohn“ angelegt");
  const rules = (await pageApi(page, "GET", "/api/keyword-category")).data;
  assert.equal(rules.find((rule) => rule.kategorie === "Lohn").anzeige, "gehalt; nur Einnahmen");
});

// Bank files through the upload page: an ING export and a Finanzguru workbook, then the same
// export again; then three files at once, one of them unreadable, on a desktop and a phone.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { readFileSync } from "node:fs";
import { startBackend, launchBrowser, screenshot, repoRoot, setupFirstUser, logIn } from "./support.mjs";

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

// The result lines of the page, each as its full text.
async function fileLines(page) {
  return page.locator("[data-file-line]").evaluateAll((items) => items.map((item) => item.getAttribute("data-file-line") + ": " + item.getAttribute("data-line-text")));
}

// Sends the files and waits for the report of this upload (each has an address of its own).
async function send(page, files) {
  const before = page.url();
  await page.setInputFiles("#csv_file", files);
  await page.click("#upload-form button[type=submit]");
  await page.waitForURL((url) => /\/upload\?bericht=[0-9a-f]+$/.test(url.href) && url.href !== before);
}

const ING = "ING CSV · 01.11.2024 – 04.11.2024 · Konto DE12345678901234567890";

test("uploading bank exports shows what was imported and skipped", async () => {
  const context = await browser.newContext({ viewport: { width: 1366, height: 900 } });
  const page = await context.newPage();
  await setupFirstUser(page, backend.url, "anna", "geheim1");

  await page.click("#sidebar a[href='/upload']");
  await page.waitForURL(`${backend.url}/upload`);
  assert.equal((await page.textContent("#drop-zone-name")).trim(), "CSV, XLSX, CAMT (XML), MT940 (STA/TXT), ZIP");
  await screenshot(page, "10-upload");

  await page.setInputFiles("#csv_file", join(repoRoot, "tests", "fixtures", "ing_klein.csv"));
  assert.equal((await page.textContent("#drop-zone-name")).trim(), "ing_klein.csv");
  await page.click("#upload-form button[type=submit]");
  await page.waitForURL(/\/upload\?bericht=/);
  assert.deepEqual(await fileLines(page), [`success: ing_klein.csv: ${ING} · 3 importiert · bereits vorhanden: 0`]);
  await screenshot(page, "11-upload-ing");

  await send(page, join(repoRoot, "tests", "fixtures", "finanzguru_klein.xlsx"));
  const [workbook] = await fileLines(page);
  assert.match(workbook, /^success: finanzguru_klein\.xlsx: Finanzguru XLSX · .* · 3 importiert · bereits vorhanden: 0 · übersprungen: 1 interne Umbuchung$/);
  await page.click("#upload-report details summary");
  assert.deepEqual(await page.locator(".file-line-examples li").allTextContents(), ["interne Umbuchung: Tagesgeld"]);
  await screenshot(page, "12-upload-finanzguru");

  await send(page, join(repoRoot, "tests", "fixtures", "ing_klein.csv"));
  assert.deepEqual(await fileLines(page), [`info: ing_klein.csv: ${ING} · 0 importiert · bereits vorhanden: 3`]);
  await screenshot(page, "13-upload-again");

  // "ansehen" opens the bookings of the file's period and account, whatever the year: the
  // export's three and the workbook's three of that account in those days.
  await page.click("#upload-report a:text('ansehen')");
  await page.waitForURL(/\/buchungen\?/);
  await page.locator("#grid-count").filter({ hasText: "6 Buchungen" }).waitFor();
  assert.equal(await page.inputValue("#g-konto"), "DE12345678901234567890");
  assert.equal(await page.inputValue("#g-year"), "alle");
  assert.equal(await page.inputValue("#g-von"), "2024-11-01");
  assert.equal(await page.inputValue("#g-bis"), "2024-11-04");
  await context.close();
});

const statement =
  ":20:STARTUMS\r\n:25:76069559/0003267288\r\n:28C:5\r\n:60F:C251201EUR100,00\r\n" +
  ":61:2512011201DR39,90NDDTKREF+\r\n:86:105?00Basislastschrift?20EREF+N3?21MREF+ML9?23SVWZ+Beitrag?32RSG Group\r\n" +
  ":62F:C251201EUR60,10\r\n-\r\n";

for (const [device, viewport] of [["desktop", { width: 1366, height: 900 }], ["phone", { width: 390, height: 844 }]]) {
  test(`three files at once on a ${device}: a line for each, the unreadable one goes to the wizard`, async () => {
    const context = await browser.newContext({ viewport });
    const page = await context.newPage();
    await logIn(page, backend.url, "anna", "geheim1");
    await page.goto(`${backend.url}/upload`);
    await page.setInputFiles("#csv_file", [
      { name: `ing_${device}.csv`, mimeType: "text/csv", buffer: readFileSync(join(repoRoot, "tests", "fixtures", "ing_klein.csv")) },
      { name: `kaputt_${device}.xlsx`, mimeType: "application/octet-stream", buffer: Buffer.from("kein Zip") },
      { name: `auszug_${device}.sta`, mimeType: "text/plain", buffer: Buffer.from(statement) },
    ]);
    assert.match((await page.textContent("#drop-zone-name")).trim(), /^3 Dateien: /);
    // While the files go up and are imported, the page says so and the button waits.
    let release;
    const held = new Promise((resolve) => { release = resolve; });
    await page.route("**/upload_csv", async (route) => { await held; await route.continue(); });
    await page.click("#upload-form button[type=submit]");
    await page.locator("#upload-progress").waitFor({ state: "visible" });
    assert.ok(await page.isDisabled("#upload-submit"));
    assert.match(await page.textContent("#upload-progress-text"), /3 Dateien (werden hochgeladen|hochgeladen; sie werden importiert)/);
    if (device === "desktop") await screenshot(page, "14-upload-progress");
    release();
    await page.waitForURL(/\/upload\?bericht=/);
    await page.unroute("**/upload_csv");
    const lines = await fileLines(page);
    assert.equal(lines.length, 3, lines.join("\n"));
    assert.match(lines[0], new RegExp(`^(success|info): ing_${device}\\.csv: ING CSV · 01\\.11\\.2024 – 04\\.11\\.2024 · `));
    assert.match(lines[1], new RegExp(`^error: kaputt_${device}\\.xlsx: Generisches Bankformat · nicht gelesen: `));
    assert.match(lines[2], new RegExp(`^(success|info): auszug_${device}\\.sta: MT940-Kontoauszug · 01\\.12\\.2025 – 01\\.12\\.2025 · `));
    const unread = page.locator("[data-file-line=error]");
    assert.ok(await unread.getByRole("button", { name: "Verwerfen" }).isVisible());
    await screenshot(page, `14-upload-three-${device}`);

    // A later upload names only its own file.
    await send(page, join(repoRoot, "tests", "fixtures", "ing_klein.csv"));
    assert.equal((await fileLines(page)).length, 1);
    assert.equal(await page.locator("[data-unread-file]").count(), 1);

    await page.locator("[data-unread-file]").getByRole("button", { name: "Mit dem Import-Assistenten öffnen" }).click();
    await page.waitForURL(/\/upload\/wizard\?vorschau=\.preview_[0-9a-f]{12}\.xlsx$/);
    await page.goto(`${backend.url}/upload`);
    assert.equal(await page.locator("[data-unread-file]").count(), 0);
    await context.close();
  });
}

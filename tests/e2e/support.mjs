// Starts the real backend on a free loopback port with a fresh data directory, and a headless
// Chromium through Playwright.
import { spawn } from "node:child_process";
import { mkdtempSync, readFileSync, existsSync, mkdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, dirname } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const here = dirname(fileURLToPath(import.meta.url));
export const repoRoot = join(here, "..", "..");
export const screenshotDir = join(here, "screenshots");

// `executable` runs another build's backend (the benchmarks compare two builds).
export async function startBackend(extraEnv = {}, { executable = join(repoRoot, "build", "zentavo-backend") } = {}) {
  const work = mkdtempSync(join(tmpdir(), "zentavo-e2e-"));
  const portFile = join(work, "port");
  const child = spawn(executable, [], {
    env: {
      PATH: process.env.PATH,
      HOME: work,
      ZENTAVO_DATA_DIR: join(work, "data"),
      ZENTAVO_PORT: String(24000 + (process.pid % 4000)),
      ZENTAVO_PORT_FILE: portFile,
      ...extraEnv,
    },
    stdio: ["ignore", "ignore", "pipe"],
  });
  let stderr = "";
  child.stderr.on("data", (chunk) => (stderr += chunk));
  const deadline = Date.now() + 15000;
  while (Date.now() < deadline) {
    if (existsSync(portFile)) {
      const port = Number(readFileSync(portFile, "utf8"));
      try {
        const answer = await fetch(`http://127.0.0.1:${port}/healthz`);
        if (answer.ok) {
          return {
            url: `http://127.0.0.1:${port}`,
            dataDir: join(work, "data"),
            pid: child.pid,
            async stop() {
              child.kill("SIGKILL");
              rmSync(work, { recursive: true, force: true });
            },
          };
        }
      } catch {
        // not listening yet
      }
    }
    if (child.exitCode !== null) throw new Error(`backend ended with ${child.exitCode}: ${stderr}`);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
  child.kill("SIGKILL");
  throw new Error(`backend did not answer: ${stderr}`);
}

export async function launchBrowser() {
  return chromium.launch({
    executablePath: process.env.CHROMIUM_PATH || "/usr/bin/chromium",
    headless: true,
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
}

export async function screenshot(page, name) {
  mkdirSync(screenshotDir, { recursive: true });
  await page.screenshot({ path: join(screenshotDir, `${name}.png`), fullPage: true });
}

// First-run setup through the page; leaves the page on the start page, logged in.
export async function setupFirstUser(page, url, username, password) {
  await page.goto(`${url}/setup`);
  await page.fill("#username", username);
  await page.fill("#password", password);
  await page.fill("#password2", password);
  await page.click("button[type=submit]");
  await page.waitForURL(`${url}/`);
}

// A JSON request from inside the page, with its CSRF token, as the pages' scripts send it:
// { status, data }.
export async function pageApi(page, method, path, body) {
  return page.evaluate(
    async ({ method, path, body }) => {
      const answer = await fetch(path, {
        method,
        headers: { "Content-Type": "application/json", "X-CSRF-Token": window.zentavoCsrfToken() },
        body: method === "GET" ? undefined : JSON.stringify(body),
      });
      return { status: answer.status, data: await answer.json() };
    },
    { method, path, body },
  );
}

// Fills the entry form on "/" and saves it; leaves the page on "/" with the flash.
export async function enterBooking(page, url, { einnahme = false, datum, betrag, beschreibung, kategorie = "Sonstiges", konto = "Bar", beleg }) {
  await page.goto(`${url}/`);
  await page.click(einnahme ? "label[for=typ-ein]" : "label[for=typ-aus]");
  await page.fill("#datum", datum);
  await page.fill("#betrag", betrag);
  await page.fill("#beschreibung", beschreibung);
  await page.selectOption("#kategorie", kategorie);
  await page.selectOption("#konto", konto);
  if (beleg) await page.setInputFiles("#beleg_file", beleg);
  await page.click("#entry-form button[type=submit]");
  await page.waitForURL(`${url}/`);
}

// Logs in through the login page; leaves the page on the start page.
export async function logIn(page, url, username, password) {
  await page.goto(`${url}/login`);
  await page.fill("#username", username);
  await page.fill("#password", password);
  await page.click("button[type=submit]");
  await page.waitForURL(`${url}/`);
}

// Switches to another owner's data through the sidebar's owner form (submitted directly: on a
// phone the sidebar is folded away).
export async function switchOwner(page, owner) {
  await Promise.all([
    page.waitForNavigation(),
    page.evaluate((value) => {
      const select = document.getElementById("owner-select");
      select.value = value;
      select.form.submit();
    }, owner),
  ]);
}

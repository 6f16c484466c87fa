// Settings: credentials, connecting X through the fake's authorisation page,
// usage tiles, the brand kit and its watermark, a backup exported and
// restored, and a theme that outlives a restart.
// ctest: RESOURCE_LOCK oauth_port
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, readFileSync } from "node:fs";
import path from "node:path";
import { By } from "selenium-webdriver";
import { journey, openView, X_CLIENT_ID } from "./lib/journey.mjs";
import { makePng, vaultRows } from "./lib/media.mjs";
import {
  button,
  checkbox,
  click,
  find,
  isDisabled,
  placeholder,
  text,
  toast,
  type,
  waitFor,
  waitForText,
} from "./lib/page.mjs";
import { seedImages } from "./lib/seed.mjs";

// The sidebar has a "Connect X Account" button too.
const X_SECTION = "//section[h3[normalize-space(.)='X Account']]";
const brandKit = (j) => JSON.parse(readFileSync(path.join(j.dirs.dataDir, "brand_kit.json"), "utf8"));

// The value shown above a usage tile's label.
async function tile(driver, label) {
  const element = await find(driver, By.xpath(`//div[normalize-space(.)='${label}']/preceding-sibling::div`));
  return element.getText();
}

journey("settings: credentials, X connect, usage, brand kit, watermark, backup, theme", { withKey: true }, async (j) => {
  let driver = j.driver;

  await j.step("two generations recorded", () =>
    seedImages(j, [
      { prompt: "A red fox in snow", colour: "red" },
      { prompt: "An owl at night", colour: "navy" },
    ]),
  );

  await j.step("the view shows the stored credentials and the usage", async () => {
    await openView(driver, "Settings");
    await find(driver, text("xAI key: ✓ saved", "li"));
    await find(driver, text("X Client ID: ✗ missing — paste OAuth 2.0 Client ID (not Consumer Key)", "li"));
    assert.equal(await tile(driver, "Images generated"), "2");
    assert.equal(await tile(driver, "Videos generated"), "0");
    assert.equal(await tile(driver, "Est. API cost"), "$0.04");
  });

  await j.step("every field has a visible label", async () => {
    for (const [label, hint] of [
      ["Brand / channel name", "Brand / channel name"],
      ["Primary color", "#1e3a8a"],
      ["Accent color", "#dc2626"],
      ["xAI API Key", "xai-… (leave blank to keep existing)"],
      ["Client ID", "Client ID"],
      ["Client Secret", "Client Secret (optional)"],
    ]) {
      const shown = await find(driver, By.xpath(`//label[span[normalize-space(.)=${JSON.stringify(label)}]]`));
      assert.equal(await shown.findElement(By.css("input")).getAttribute("placeholder"), hint);
      assert.ok((await shown.findElement(By.css("span")).getRect()).height > 0, `${label} is not shown`);
    }
  });

  await j.step("brand kit edits typed are kept through a visit elsewhere", async () => {
    await type(driver, placeholder("Brand / channel name"), "Fox Draft");
    await type(driver, placeholder("#dc2626"), "#445566");
    await openView(driver, "Create");
    await openView(driver, "Settings");
    const name = await find(driver, placeholder("Brand / channel name"), 20_000);
    await waitFor(driver, async () => (await name.getAttribute("value")) === "Fox Draft", "the typed name was lost");
    assert.equal(await (await find(driver, placeholder("#dc2626"))).getAttribute("value"), "#445566");
    // Kept in the page only: nothing is stored until "Save brand kit".
    const stored = existsSync(path.join(j.dirs.dataDir, "brand_kit.json")) ? brandKit(j) : { name: "My Brand" };
    assert.equal(stored.name, "My Brand");
  });

  await j.step("save the X client id", async () => {
    await type(driver, placeholder("Client ID"), X_CLIENT_ID);
    await click(driver, button("Save Settings"));
    assert.equal((await toast(driver, "Settings saved")).kind, "success");
    await find(driver, text("X Client ID: ✓ clie…-123", "li"));
  });

  await j.step("connect X through the authorisation page", async () => {
    await click(driver, By.xpath(`${X_SECTION}//button[normalize-space(.)='Connect X Account']`));
    assert.equal(await isDisabled(await find(driver, button("Authorizing…"))), true);
    const page = await j.approveXAuthorisation();
    const query = new URL(page).searchParams;
    assert.equal(query.get("client_id"), X_CLIENT_ID);
    assert.equal(query.get("redirect_uri"), "http://127.0.0.1:19789/callback");
    // The hint names the very callback and scopes that the program sent to X.
    const hint = await (await find(driver, By.xpath("//p[contains(., 'callback URL')]"))).getText();
    assert.ok(hint.includes(`exactly ${query.get("redirect_uri")} `), hint);
    assert.ok(hint.includes(` ${query.get("scope").split(" ").join(", ").replace(/, (\S+)$/, " and $1")}.`), hint);
    assert.equal((await toast(driver, "Connected as @ada", 30_000)).kind, "success");
    await find(driver, text("Connected as @ada", "span"));
    await find(driver, text("@ada", "span"));
    assert.equal((await j.invoke("get_setup_status")).value.xConnected, true);
  });

  await j.step("save the brand kit", async () => {
    await type(driver, placeholder("Brand / channel name"), "Fox Daily");
    await type(driver, placeholder("#1e3a8a"), "#112233");
    await click(driver, button("Save brand kit"));
    assert.equal((await toast(driver, "Brand kit saved")).kind, "success");
    const kit = brandKit(j);
    assert.equal(kit.name, "Fox Daily");
    assert.equal(kit.primaryColor, "#112233");
    // The draft typed before the visit elsewhere went along.
    assert.equal(kit.accentColor, "#445566");
    assert.equal(kit.showWatermark, false);
  });

  await j.step("upload a watermark", async () => {
    const source = path.join(j.dirs.root, "fixtures", "mark.png");
    makePng(source, "white", "64x64");
    await j.invoke("plugin:automation|queue_dialog_answer", { answer: source });
    await click(driver, button("Upload watermark"));
    assert.equal((await toast(driver, "Watermark added")).kind, "success");
    await waitFor(driver, async () => (await find(driver, checkbox("Show watermark on branded exports"))).isSelected(), "unticked");
    const kit = brandKit(j);
    assert.equal(kit.showWatermark, true);
    assert.equal(kit.name, "Fox Daily");
    assert.ok(kit.watermarkPath.startsWith(path.join(j.dirs.dataDir, "brand") + "/"), kit.watermarkPath);
    assert.deepEqual(readFileSync(kit.watermarkPath), readFileSync(source));
  });

  const archive = path.join(j.dirs.root, "backups", "vault backup.zip");
  await j.step("export a backup", async () => {
    await j.invoke("plugin:automation|queue_dialog_answer", { answer: archive });
    await click(driver, button("Export backup"));
    // It says where the archive went.
    const exported = await toast(driver, `Vault backup exported to ${archive}`);
    assert.deepEqual([exported.kind, exported.role], ["success", "status"]);
    const entries = execFileSync("unzip", ["-Z1", archive], { encoding: "utf8" }).split("\n");
    assert.ok(entries.includes("vault.db"), entries.join(","));
    assert.ok(entries.includes("brand_kit.json"), entries.join(","));
    for (const row of vaultRows(j.dirs.dataDir)) {
      assert.ok(entries.includes(`media/${path.basename(row.file_path)}`), `${row.file_path} not in ${entries}`);
    }
  });

  await j.step("import it back after a delete", async () => {
    const [gone] = vaultRows(j.dirs.dataDir);
    assert.equal((await j.invoke("delete_vault_item", { id: gone.id })).ok, true);
    assert.equal(existsSync(gone.file_path), false);
    await j.invoke("plugin:automation|queue_dialog_answer", { answer: archive });
    await click(driver, button("Import backup"));
    assert.equal((await toast(driver, "Vault restored — restart Create/Vault tabs to refresh", 30_000)).kind, "success");
    const rows = vaultRows(j.dirs.dataDir);
    assert.equal(rows.length, 2);
    assert.ok(rows.some((r) => r.id === gone.id));
    assert.equal(existsSync(gone.file_path), true);
    const requests = (await j.invoke("plugin:automation|dialog_requests")).value.slice(-3);
    assert.deepEqual(
      requests.map((r) => [r.kind, r.options.defaultPath ?? null, r.options.filters[0].name]),
      [["open", null, "Image"], ["save", "pixorra-vault-backup.zip", "ZIP"], ["open", null, "ZIP"]],
    );
  });

  await j.step("the dark theme outlives a restart", async () => {
    await click(driver, button("☾ Dark"));
    assert.equal(await driver.executeScript("return document.documentElement.classList.contains('dark')"), true);
    await j.restart();
    driver = j.driver;
    await find(driver, text("@ada", "span"), 20_000);
    assert.equal(await driver.executeScript("return document.documentElement.classList.contains('dark')"), true);
    await openView(driver, "Settings");
    assert.equal(await (await find(driver, button("☾ Dark"))).getAttribute("aria-pressed"), "true");
    await waitForText(driver, "Connected as @ada");
  });
});

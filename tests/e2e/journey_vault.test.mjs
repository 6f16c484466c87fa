// The Vault: stored items with their thumbnails, search, favourites, the
// favourites filter, a remix into Create, and a delete.
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { By, Key } from "selenium-webdriver";
import { journey, openView } from "./lib/journey.mjs";
import { vaultRows } from "./lib/media.mjs";
import {
  button,
  checkbox,
  click,
  find,
  imageLoaded,
  literal,
  placeholder,
  text,
  toast,
  valueOf,
  waitFor,
} from "./lib/page.mjs";
import { seedImages } from "./lib/seed.mjs";

const CARDS = By.css("[data-testid=vault-card]");
const card = (prompt) =>
  By.xpath(`//div[@data-testid='vault-card'][.//p[normalize-space(.)=${literal(prompt)}]]`);

// Waits until the grid shows exactly these prompts, in this order.
async function gridShows(driver, prompts) {
  await waitFor(
    driver,
    async () => {
      const cards = await driver.findElements(CARDS);
      const shown = await Promise.all(cards.map((c) => c.findElement(By.css("p.text-sm")).getText()));
      return JSON.stringify(shown) === JSON.stringify(prompts);
    },
    `the grid never showed ${JSON.stringify(prompts)}`,
  );
}

journey("vault: thumbnails, search, favourite, favourites only, remix, delete", { withKey: true }, async (j) => {
  const { driver } = j;

  await j.step("three stored images", () =>
    seedImages(j, [
      { prompt: "A red fox in snow", colour: "red" },
      { prompt: "An owl at night", colour: "navy" },
      {
        prompt: "Mountain sunrise",
        colour: "orange",
        formatId: "quote-card",
        overlay: { quote: "Keep climbing", attribution: "Anon" },
      },
    ]),
  );

  await j.step("the grid lists them newest first, each with its thumbnail", async () => {
    await openView(driver, "Vault");
    await gridShows(driver, ["Mountain sunrise", "An owl at night", "A red fox in snow"]);
    for (const c of await driver.findElements(CARDS)) {
      const image = await c.findElement(By.css("img"));
      await waitFor(driver, () => imageLoaded(driver, image), "a thumbnail did not load");
      assert.match(await image.getAttribute("src"), /^asset:\/\/localhost\/.*_thumb\.jpg$/);
    }
  });

  await j.step("search narrows the grid", async () => {
    const search = await find(driver, placeholder("Search…"));
    await search.sendKeys("owl");
    await gridShows(driver, ["An owl at night"]);
    await search.sendKeys(Key.BACK_SPACE, Key.BACK_SPACE, Key.BACK_SPACE);
    await gridShows(driver, ["Mountain sunrise", "An owl at night", "A red fox in snow"]);
  });

  await j.step("a favourite, and the favourites filter", async () => {
    const fox = await find(driver, card("A red fox in snow"));
    await fox.findElement(By.xpath(".//button[normalize-space(.)='☆']")).click();
    await waitFor(
      driver,
      async () => (await (await driver.findElement(card("A red fox in snow"))).getText()).includes("★"),
      "the star never filled",
    );
    assert.equal(vaultRows(j.dirs.dataDir).find((r) => r.prompt === "A red fox in snow").is_favorite, 1);
    await click(driver, checkbox("Favorites only"));
    await gridShows(driver, ["A red fox in snow"]);
    await click(driver, checkbox("Favorites only"));
    await gridShows(driver, ["Mountain sunrise", "An owl at night", "A red fox in snow"]);
  });

  await j.step("remix a branded item into Create", async () => {
    const mountain = await find(driver, card("Mountain sunrise"));
    await mountain.findElement(By.xpath(".//button[normalize-space(.)='Remix']")).click();
    assert.equal((await toast(driver, "Prompt loaded — generate a remix!")).kind, "info");
    const box = await find(driver, placeholder("Describe your meme or visual…"));
    assert.equal(await valueOf(driver, box), "Mountain sunrise");
    await find(driver, text("Locked from Vault remix", "span"));
    assert.match(await (await find(driver, button("Quote Card"))).getAttribute("class"), /\bbg-primary\b/);
    assert.equal(await valueOf(driver, await find(driver, By.id("fmt-quote"))), "Keep climbing");
    assert.equal(await valueOf(driver, await find(driver, By.id("fmt-attribution"))), "Anon");
  });

  await j.step("delete an item: gone from the grid, the database and the disk", async () => {
    await openView(driver, "Vault");
    await gridShows(driver, ["Mountain sunrise", "An owl at night", "A red fox in snow"]);
    const owl = vaultRows(j.dirs.dataDir).find((r) => r.prompt === "An owl at night");
    await (await find(driver, card("An owl at night")))
      .findElement(By.xpath(".//button[normalize-space(.)='Delete']"))
      .click();
    assert.equal((await toast(driver, "Deleted from vault")).kind, "success");
    await gridShows(driver, ["Mountain sunrise", "A red fox in snow"]);
    assert.equal(vaultRows(j.dirs.dataDir).some((r) => r.id === owl.id), false);
    assert.equal(existsSync(owl.file_path), false);
    assert.equal(existsSync(owl.thumbnail_path), false);
  });
});

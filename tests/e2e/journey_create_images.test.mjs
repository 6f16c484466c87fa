// Create, images: improve a prompt, generate variations, pick one, refine it,
// brand a new generation, caption, post to X, download. (That the window
// outlives late and branded answers is bridge_answers.test.mjs's.)
// ctest: RESOURCE_LOCK oauth_port
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import path from "node:path";
import { By } from "selenium-webdriver";
import { chatAnswer, imagesAnswer } from "./lib/fakes.mjs";
import { journey, X_CLIENT_ID } from "./lib/journey.mjs";
import { makePng, sha256, vaultRows } from "./lib/media.mjs";
import {
  button,
  buttonWith,
  click,
  find,
  imageLoaded,
  isDisabled,
  placeholder,
  toast,
  type,
  valueOf,
  waitFor,
  waitForText,
} from "./lib/page.mjs";

const PROMPT_BOX = placeholder("Describe your meme or visual…");
const STRIP = By.xpath("//p[normalize-space(.)='All variations & edits']/following-sibling::div//button");
const PREVIEW = By.css("img[alt='Preview']");
// How the window's asset scheme names a local file.
const assetUrl = (file) => `asset://localhost/${encodeURIComponent(file)}`;
const IMPACT_HINT = ", bold meme style, high contrast, leave clear space at top and bottom for text overlays";

function pngs(j, name, colours) {
  return colours.map((colour, i) => makePng(path.join(j.dirs.root, "fixtures", `${name}-${i}.png`), colour));
}

async function stripItems(driver, count) {
  return waitFor(
    driver,
    async () => {
      const items = await driver.findElements(STRIP);
      return items.length === count ? items : false;
    },
    `the strip never held ${count} items`,
  );
}

// Every strip image and the preview have loaded a picture.
async function allImagesLoaded(driver, count) {
  const items = await stripItems(driver, count);
  await waitFor(
    driver,
    async () => {
      for (const item of items) {
        const images = await item.findElements(By.css("img"));
        if (images.length !== 1 || !(await imageLoaded(driver, images[0]))) return false;
      }
      return imageLoaded(driver, await driver.findElement(PREVIEW));
    },
    "not every image loaded",
  );
  return items;
}

const requestsTo = async (j, route) => (await j.fakes.xai.requests()).filter((r) => r.path === route);

journey("create images: improve, variations, refine, brand, caption, post, download", { withKey: true }, async (j) => {
  const { driver } = j;
  let branded;

  await j.step("an X account is connected", async () => {
    assert.equal((await j.invoke("save_secrets", { secrets: { xClientId: X_CLIENT_ID } })).ok, true);
    await driver.executeScript("window.__e2eConnect = window.__PIXORRA__.invoke('connect_x_account', {})");
    await j.approveXAuthorisation();
    const status = await driver.executeAsyncScript(
      "const done = arguments[0]; window.__e2eConnect.then((v) => done(v), (e) => done(String(e)));",
    );
    assert.equal(status.connected, true, JSON.stringify(status));
  });

  await j.step("improve the prompt", async () => {
    await j.fakes.xai.script("POST", "/v1/chat/completions", [chatAnswer("A red fox in fresh snow, golden hour")]);
    await type(driver, PROMPT_BOX, "a fox in snow");
    await click(driver, button("✨ Improve"));
    assert.equal((await toast(driver, "Prompt improved")).kind, "success");
    assert.equal(await valueOf(driver, await find(driver, PROMPT_BOX)), "A red fox in fresh snow, golden hour");
  });

  await j.step("generate 4 variations", async () => {
    await j.fakes.xai.script("POST", "/v1/images/generations", [
      imagesAnswer(pngs(j, "plain", ["red", "green", "blue", "yellow"])),
    ]);
    await click(driver, button("✦ Generate Variations"));
    assert.equal((await toast(driver, "Generated 4 variations")).kind, "success");
    await allImagesLoaded(driver, 4);
    await waitForText(driver, "4 variations · A red fox in fresh snow, golden hour");
    const [request] = await requestsTo(j, "/v1/images/generations");
    const body = JSON.parse(request.body);
    assert.equal(body.prompt, "A red fox in fresh snow, golden hour");
    assert.equal(body.n, 4);
    const rows = vaultRows(j.dirs.dataDir);
    assert.equal(rows.length, 4);
    for (const row of rows) {
      assert.equal(row.media_type, "image");
      assert.equal(row.prompt, "A red fox in fresh snow, golden hour");
      readFileSync(row.file_path);
      readFileSync(row.thumbnail_path);
    }
  });

  let third;
  await j.step("select the third", async () => {
    const items = await stripItems(driver, 4);
    await items[2].click();
    await waitFor(driver, async () => (await items[2].getAttribute("aria-pressed")) === "true", "not selected");
    // The strip lists the answer's order; the vault lists newest first.
    third = vaultRows(j.dirs.dataDir).reverse()[2];
    // Every picture loads by URL from the window's asset scheme, none as bytes through the bridge.
    assert.equal(await items[2].findElement(By.css("img")).getAttribute("src"), assetUrl(third.thumbnail_path));
    await waitFor(
      driver,
      async () => (await driver.findElement(PREVIEW).getAttribute("src")) === assetUrl(third.file_path),
      "the preview does not show the third by URL",
    );
    const xPreview = await find(driver, By.css("img[alt='Post preview']"));
    await waitFor(driver, () => imageLoaded(driver, xPreview), "the X preview's picture did not load");
    assert.equal(await xPreview.getAttribute("src"), assetUrl(third.file_path));
    assert.equal(await driver.executeScript("return document.querySelectorAll('img[src^=\"data:\"]').length"), 0);
  });

  await j.step("a reference from the home folder loads by URL, one from elsewhere through the bridge", async () => {
    const pick = async (file) => {
      await j.invoke("plugin:automation|queue_dialog_answer", { answer: file });
      await click(driver, button("Upload Reference"));
      const reference = await find(driver, By.css("img[alt='Reference']"));
      await waitFor(driver, () => imageLoaded(driver, reference), `${file} did not show`);
      return reference.getAttribute("src");
    };
    const inHome = path.join(j.dirs.home, "Pictures", "ref one.png");
    makePng(inHome, "teal", "96x96");
    assert.equal(await pick(inHome), assetUrl(inHome));
    await click(driver, button("Remove"));
    // The window serves files of the home folder only; this one comes as bytes instead.
    const outside = path.join(j.dirs.root, "fixtures", "ref-two.png");
    makePng(outside, "olive", "96x96");
    assert.equal(await pick(outside), `data:image/png;base64,${readFileSync(outside).toString("base64")}`);
    await click(driver, button("Remove"));
  });

  await j.step("refine it with an edit", async () => {
    const apply = await find(driver, button("✎ Apply Edit"));
    assert.equal(await isDisabled(apply), true, "Apply Edit is enabled with an empty box");
    await j.fakes.xai.script("POST", "/v1/images/edits", [imagesAnswer(pngs(j, "edit", ["purple"]))]);
    await click(driver, button("Make the lighting more dramatic"));
    await click(driver, button("✎ Apply Edit"));
    assert.equal((await toast(driver, "Edit applied — check the refined version")).kind, "success");
    const items = await allImagesLoaded(driver, 5);
    assert.equal(await items[4].getAttribute("aria-pressed"), "true");
    const [edit] = await requestsTo(j, "/v1/images/edits");
    const body = JSON.parse(edit.body);
    assert.equal(body.prompt, "Make the lighting more dramatic");
    assert.equal(body.image.url, `data:image/png;base64,${readFileSync(third.file_path).toString("base64")}`);
    assert.equal(vaultRows(j.dirs.dataDir).length, 5);
  });

  await j.step("brand a new generation with Impact Meme", async () => {
    await click(driver, button("Impact Meme"));
    await type(driver, By.id("fmt-topText"), "WHEN THE FOX");
    await type(driver, By.id("fmt-bottomText"), "FINDS THE SNOW");
    const plain = pngs(j, "brand", ["orange", "cyan", "pink", "white"]);
    await j.fakes.xai.script("POST", "/v1/images/generations", [imagesAnswer(plain)]);
    await click(driver, button("✦ Generate Variations"));
    assert.equal((await toast(driver, "Generated 4 variations", 60_000)).kind, "success");
    await allImagesLoaded(driver, 4);

    const requests = await requestsTo(j, "/v1/images/generations");
    const body = JSON.parse(requests.at(-1).body);
    assert.equal(body.prompt, `A red fox in fresh snow, golden hour${IMPACT_HINT}`);
    assert.equal(body.aspect_ratio, "1:1");
    branded = vaultRows(j.dirs.dataDir).filter((r) => r.format_id === "impact-meme");
    assert.equal(branded.length, 4);
    const served = new Set(plain.map(sha256));
    for (const row of branded) {
      assert.equal(row.tags, "format:impact-meme");
      assert.deepEqual(JSON.parse(row.format_overlay), {
        topText: "WHEN THE FOX",
        bottomText: "FINDS THE SNOW",
        headline: null,
        quote: null,
        attribution: null,
        label: null,
      });
      assert.equal(served.has(sha256(readFileSync(row.file_path))), false, "the stored image is not branded");
    }
    branded.reverse(); // the strip's order
  });

  await j.step("generate a caption", async () => {
    await j.fakes.xai.script("POST", "/v1/chat/completions", [chatAnswer("Snow day energy")]);
    await click(driver, button("🤖 Generate Caption"));
    assert.equal((await toast(driver, "Caption generated")).kind, "success");
    assert.equal(await valueOf(driver, await find(driver, placeholder("Write your caption…"))), "Snow day energy");
    await waitForText(driver, "Snow day energy");
    const chats = await requestsTo(j, "/v1/chat/completions");
    const sent = JSON.parse(chats.at(-1).body).messages.at(-1).content;
    assert.match(sent, /A red fox in fresh snow, golden hour \(image: A red fox in fresh snow, golden hour.*\)$/);
  });

  await j.step("post to X with the selected image", async () => {
    await click(driver, button("Post to X"));
    assert.equal((await toast(driver, "Posted to X!", 30_000)).kind, "success");
    const x = await j.fakes.x.get("/__fake/x/state");
    assert.equal(x.uploads.length, 1);
    assert.equal(x.uploads[0].sha256, sha256(readFileSync(branded[0].file_path)));
    assert.equal(x.uploads[0].mediaCategory, "tweet_image");
    assert.deepEqual(x.posts, [{ text: "Snow day energy", media: { media_ids: [x.uploads[0].mediaId] } }]);
    await waitFor(
      driver,
      async () => (await j.openedAddresses()).some((a) => /^https:\/\/x\.com\/ada\/status\/\d+$/.test(a)),
      "the post's address was not opened",
    );
  });

  await j.step("download through the save dialog", async () => {
    const destination = path.join(j.dirs.root, "exports", "my fox.png");
    await j.invoke("plugin:automation|queue_dialog_answer", { answer: destination });
    await click(driver, buttonWith("↓ Download"));
    assert.equal((await toast(driver, "Saved to my fox.png")).kind, "success");
    assert.equal(sha256(readFileSync(destination)), sha256(readFileSync(branded[0].file_path)));
    const requests = (await j.invoke("plugin:automation|dialog_requests")).value;
    assert.equal(requests.at(-1).kind, "save");
    assert.equal(requests.at(-1).options.defaultPath, `pixorra-${branded[0].id.slice(0, 8)}.png`);
  });
});

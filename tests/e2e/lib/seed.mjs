// Puts items into the vault the way the app does it (through its own commands
// against the fake xAI service), so a journey can start from a filled vault.
import path from "node:path";
import { imagesAnswer } from "./fakes.mjs";
import { makeClip, makePng } from "./media.mjs";

// Generates one video per entry of `clips` ({prompt, seconds, frequency});
// answers the GeneratedMedia records.
export async function seedVideos(j, clips) {
  const made = [];
  for (const [index, clip] of clips.entries()) {
    const id = `seed-video-${index}`;
    const bytes = makeClip(path.join(j.dirs.root, "fixtures", `${id}.mp4`), clip);
    const url = await j.fakes.xai.serveFile(`${id}.mp4`, bytes, "video/mp4");
    await j.fakes.xai.script("POST", "/v1/videos/generations", [{ body: { request_id: id } }]);
    await j.fakes.xai.script("GET", `/v1/videos/${id}`, [
      { body: { status: "done", video: { url, duration: clip.seconds } } },
    ]);
    const result = await j.invoke("generate_video", {
      options: {
        prompt: clip.prompt,
        aspectRatio: "16:9",
        duration: clip.seconds,
        resolution: "480p",
        sourceImagePath: null,
        userPrompt: clip.prompt,
      },
    });
    if (!result.ok) throw new Error(`seeding a video: ${result.error}`);
    made.push(result.value);
  }
  return made;
}

// Generates one image per entry of `images` ({prompt, colour, formatId?, overlay?}).
export async function seedImages(j, images) {
  const made = [];
  for (const [index, image] of images.entries()) {
    const png = makePng(path.join(j.dirs.root, "fixtures", `seed-image-${index}.png`), image.colour);
    await j.fakes.xai.script("POST", "/v1/images/generations", [imagesAnswer([png])]);
    const result = await j.invoke("generate_images", {
      options: {
        prompt: image.prompt,
        count: 1,
        aspectRatio: "1:1",
        qualityMode: "fast",
        referenceImagePath: null,
        editPrompt: null,
      },
      formatId: image.formatId ?? null,
      overlay: image.overlay ?? null,
    });
    if (!result.ok) throw new Error(`seeding an image: ${result.error}`);
    made.push(...result.value);
  }
  return made;
}

#!/usr/bin/python3
# Writes the GIF and animated WebP cases of the browser oracle into the
# folder named by the argument, one file per rule the readers follow, and
# prints "name<TAB>what it covers" for each. Pillow writes them.
import sys
from pathlib import Path
from PIL import Image, ImageDraw

out = Path(sys.argv[1])
out.mkdir(parents=True, exist_ok=True)


def say(name, covers):
    print(f"{name}\t{covers}")


def scene(n, size=(40, 30), moving=True, alpha=True):
    # A bar that moves over a fixed dot; the rest transparent (or white).
    frames = []
    for i in range(n):
        im = Image.new("RGBA", size, (0, 0, 0, 0) if alpha else (255, 255, 255, 255))
        d = ImageDraw.Draw(im)
        x = 4 + 6 * i if moving else 4
        d.rectangle([x, 6, x + 9, 20], fill=(220, 30 + 50 * i, 60, 255))
        d.ellipse([26, 2, 36, 12], fill=(20, 90, 200, 255))
        frames.append(im)
    return frames


def gif(name, covers, frames, **kw):
    frames[0].save(out / name, save_all=True, append_images=frames[1:], **kw)
    say(name, covers)


# Disposal: Pillow writes the frames' changed boxes, so each disposal acts
# on a frame smaller than the screen.
for disposal in (0, 1, 2, 3):
    gif(f"disposal-{disposal}.gif", f"GIF disposal {disposal}, transparency, sub-screen frames",
        scene(4), duration=80, loop=0, disposal=disposal)
gif("disposal-mixed.gif", "GIF disposals 1, 2, 3, 0 in turn", scene(4), duration=60, loop=0, disposal=[1, 2, 3, 0])

# Local palettes: each frame its own colours.
frames = []
for i in range(3):
    im = Image.new("RGB", (32, 24), (40 * i, 200 - 60 * i, 90))
    ImageDraw.Draw(im).rectangle([4 + 8 * i, 4, 12 + 8 * i, 18], fill=(255 - 70 * i, 20 * i, 240))
    frames.append(im.quantize(colors=8 + 8 * i))
gif("local-palettes.gif", "GIF local colour tables", frames, duration=100, loop=0)

# Interlaced rows (Pillow interlaces images of 16 rows or more).
gif("interlaced.gif", "GIF interlaced frames", [f.convert("RGB") for f in scene(3, size=(48, 40), alpha=False)],
    duration=90, loop=0, interlace=True)

# Plays: no looping block, forever, three repeats.
gif("loop-none.gif", "GIF without a looping block: played once", scene(3), duration=50)
gif("loop-forever.gif", "GIF loop count 0: forever", scene(3), duration=50, loop=0)
gif("loop-3.gif", "GIF loop count 3: four plays", scene(3), duration=50, loop=3)

# Delays: 0 and 10 ms are shown as 100 ms, 20 ms and more as stored.
gif("delays.gif", "GIF delays 0, 10, 20 and 1000 ms", scene(4), duration=[0, 10, 20, 1000], loop=0)

# A still GIF, and GIF87a (a still image without extensions).
scene(1)[0].save(out / "still.gif")
say("still.gif", "GIF of one frame: a PNG")
Image.new("P", (12, 8), 3).save(out / "gif87a.gif")
say("gif87a.gif", "GIF87a")

# Animated WebP: lossless and lossy, with alpha; loop counts.
def webp(name, covers, frames, **kw):
    frames[0].save(out / name, save_all=True, append_images=frames[1:], **kw)
    say(name, covers)


webp("lossless-alpha.webp", "WebP lossless with alpha, loop 0", scene(4), duration=[30, 60, 90, 120], loop=0,
     lossless=True)
webp("lossy-alpha.webp", "WebP lossy with alpha, loop 2", scene(4), duration=70, loop=2, quality=70)
webp("short-delays.webp", "WebP delays of 5 and 10 ms", scene(3), duration=[5, 10, 200], loop=0, lossless=True)
webp("opaque-lossy.webp", "WebP lossy, opaque", scene(3, alpha=False), duration=100, loop=1, quality=80)

#!/usr/bin/python3
# Writes the small GIF and WebP seeds of the reader's fuzz target into
# anim-seeds/ (run from this folder): each rule the readers follow once
# (disposals, transparency, local palettes, interlace, GIF87a, loops; WebP
# lossless and lossy with alpha), every canvas within the fuzz limits.
from PIL import Image, ImageDraw

def frames(n, size=(16, 12), mode="RGBA"):
    out = []
    for i in range(n):
        im = Image.new(mode, size, (0, 0, 0, 0))
        d = ImageDraw.Draw(im)
        d.rectangle([i * 3, 2, i * 3 + 5, 8], fill=(250, 40 * i, 90, 255))
        d.point((size[0] - 1 - i, size[1] - 1), fill=(20, 200, 40, 128))
        out.append(im)
    return out

f = frames(4)
for disposal in (0, 1, 2, 3):
    f[0].save(f"anim-seeds/disposal{disposal}.gif", save_all=True, append_images=f[1:], duration=[0, 20, 50, 70],
              loop=disposal, disposal=disposal, optimize=False)
p = [im.convert("P", palette=Image.ADAPTIVE, colors=4 + 4 * i) for i, im in enumerate(frames(3, mode="RGB"))]
p[0].save("anim-seeds/local-palettes.gif", save_all=True, append_images=p[1:], duration=100)
frames(1)[0].convert("RGB").save("anim-seeds/interlaced.gif", interlace=True)
Image.new("P", (8, 8), 1).save("anim-seeds/gif87a.gif")
f[0].save("anim-seeds/lossless.webp", save_all=True, append_images=f[1:], duration=[5, 40, 80, 120], loop=2,
          lossless=True)
f[0].save("anim-seeds/lossy-alpha.webp", save_all=True, append_images=f[1:], duration=60, quality=60)

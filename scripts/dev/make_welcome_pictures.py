#!/usr/bin/python3
"""Draws the three pictures of the welcome canvas's cards into ui/public/welcome/.

Run by hand when a picture changes, with Debian's python3 and python3-pil; its outputs are committed.
Every picture is 624 x 360, twice the card's picture box, so it stays sharp on dense screens."""
from pathlib import Path

from PIL import Image, ImageDraw

W, H = 624, 360
BACKGROUND = (244, 248, 245)
GREEN = (47, 172, 108)
DEEP = (32, 53, 42)
MUTED = (86, 102, 92)
EDGE = (223, 232, 226)
PANEL = (255, 255, 255)
WARM = (240, 180, 90)
SKY = (120, 170, 230)
ROSE = (225, 120, 130)


def canvas():
    image = Image.new("RGB", (W, H), BACKGROUND)
    draw = ImageDraw.Draw(image)
    # the board's dot grid
    for x in range(12, W, 24):
        for y in range(12, H, 24):
            draw.point((x, y), fill=EDGE)
    return image, draw


def photo(draw, box, sky, sun=WARM):
    """A small landscape picture, the kind a user drags in."""
    x0, y0, x1, y1 = box
    draw.rounded_rectangle(box, radius=8, fill=sky, outline=PANEL, width=4)
    w, h = x1 - x0, y1 - y0
    draw.ellipse((x0 + w * 0.62, y0 + h * 0.16, x0 + w * 0.82, y0 + h * 0.16 + w * 0.2), fill=sun)
    draw.polygon([(x0 + 6, y1 - 6), (x0 + w * 0.35, y0 + h * 0.45), (x0 + w * 0.6, y1 - 6)], fill=GREEN)
    draw.polygon([(x0 + w * 0.4, y1 - 6), (x0 + w * 0.7, y0 + h * 0.55), (x1 - 6, y1 - 6)], fill=DEEP)


def pointer(draw, x, y, colour=DEEP):
    draw.polygon([(x, y), (x, y + 30), (x + 8, y + 22), (x + 14, y + 34), (x + 19, y + 31), (x + 13, y + 20), (x + 24, y + 20)],
                 fill=colour, outline=PANEL)


def drag_frames():
    """A picture leaves a browser window and lands on the round button at the screen's edge."""
    frames = []
    steps = 14
    start, end = (120, 120), (500, 150)
    for i in range(steps + 6):
        image, draw = canvas()
        # a browser window on the left
        draw.rounded_rectangle((30, 40, 330, 320), radius=12, fill=PANEL, outline=EDGE, width=3)
        draw.rectangle((30, 40, 330, 72), fill=EDGE)
        for k, colour in enumerate((ROSE, WARM, GREEN)):
            draw.ellipse((44 + k * 20, 50, 56 + k * 20, 62), fill=colour)
        for row in range(4):
            draw.rounded_rectangle((60, 220 + row * 22, 300 - row * 30, 232 + row * 22), radius=5, fill=EDGE)
        # the collector's round button at the right edge
        glow = 6 if i >= steps else 0
        draw.ellipse((520 - glow, 150 - glow, 580 + glow, 210 + glow), fill=GREEN)
        draw.line((550, 165, 550, 195), fill=PANEL, width=6)
        draw.line((535, 180, 565, 180), fill=PANEL, width=6)
        t = min(i, steps) / steps
        x = start[0] + (end[0] - start[0]) * t
        y = start[1] + (end[1] - start[1]) * t - 60 * t * (1 - t) * 4
        scale = 1 - 0.5 * t
        if i < steps:
            photo(draw, (x - 80 * scale, y - 55 * scale, x + 80 * scale, y + 55 * scale), SKY)
            pointer(draw, int(x + 20 * scale), int(y + 10 * scale))
        else:
            draw.ellipse((536, 130, 564, 158), fill=WARM, outline=PANEL, width=3)
            draw.text((543, 136), "1", fill=DEEP)
        frames.append(image.convert("P", palette=Image.ADAPTIVE, colors=64))
    return frames


def devices():
    """A computer, a laptop and a phone showing the same canvas."""
    image, draw = canvas()
    # desktop monitor
    draw.rounded_rectangle((40, 50, 300, 230), radius=12, fill=DEEP)
    draw.rectangle((52, 62, 288, 218), fill=PANEL)
    photo(draw, (70, 80, 170, 150), SKY)
    draw.rounded_rectangle((185, 85, 270, 140), radius=6, fill=(230, 244, 236))
    draw.rectangle((150, 230, 190, 270), fill=DEEP)
    draw.rounded_rectangle((110, 270, 230, 284), radius=6, fill=DEEP)
    # laptop
    draw.rounded_rectangle((330, 120, 520, 250), radius=10, fill=DEEP)
    draw.rectangle((340, 130, 510, 240), fill=PANEL)
    photo(draw, (352, 142, 424, 192), SKY)
    draw.rounded_rectangle((434, 146, 498, 186), radius=5, fill=(230, 244, 236))
    draw.polygon([(310, 250), (540, 250), (560, 270), (290, 270)], fill=MUTED)
    # phone
    draw.rounded_rectangle((540, 150, 600, 270), radius=10, fill=DEEP)
    draw.rectangle((546, 162, 594, 258), fill=PANEL)
    photo(draw, (550, 170, 590, 200), SKY)
    draw.rounded_rectangle((550, 208, 590, 230), radius=4, fill=(230, 244, 236))
    # sync arcs between them
    draw.arc((220, 10, 470, 150), start=200, end=340, fill=GREEN, width=5)
    draw.polygon([(452, 48), (470, 40), (466, 60)], fill=GREEN)
    draw.arc((470, 60, 600, 180), start=250, end=350, fill=GREEN, width=5)
    return image


def together():
    """One canvas, a link being sent, and two other people's pointers on it."""
    image, draw = canvas()
    draw.rounded_rectangle((70, 40, 470, 320), radius=14, fill=PANEL, outline=EDGE, width=3)
    photo(draw, (100, 70, 250, 170), SKY)
    draw.rounded_rectangle((270, 80, 440, 160), radius=10, fill=(255, 240, 200))
    for row in range(3):
        draw.rounded_rectangle((285, 96 + row * 20, 425 - row * 30, 106 + row * 20), radius=4, fill=WARM)
    draw.rounded_rectangle((100, 200, 440, 290), radius=10, fill=(230, 244, 236))
    for row in range(3):
        draw.rounded_rectangle((120, 218 + row * 22, 400 - row * 50, 230 + row * 22), radius=5, fill=GREEN)
    pointer(draw, 220, 140, ROSE)
    draw.rounded_rectangle((246, 168, 300, 188), radius=8, fill=ROSE)
    pointer(draw, 360, 230, SKY)
    draw.rounded_rectangle((386, 258, 440, 278), radius=8, fill=SKY)
    # the shared link
    draw.rounded_rectangle((480, 130, 600, 190), radius=30, fill=GREEN)
    draw.arc((500, 148, 540, 172), start=90, end=270, fill=PANEL, width=6)
    draw.arc((540, 148, 580, 172), start=270, end=90, fill=PANEL, width=6)
    draw.line((520, 160, 560, 160), fill=PANEL, width=6)
    return image


if __name__ == "__main__":
    out = Path(__file__).resolve().parents[2] / "ui" / "public" / "welcome"
    out.mkdir(parents=True, exist_ok=True)
    frames = drag_frames()
    frames[0].save(out / "welcome-drag-desktop.gif", save_all=True, append_images=frames[1:], duration=[90] * 14 + [400] * 6,
                   loop=0, optimize=True)
    devices().save(out / "welcome-devices.webp", quality=82, method=6)
    together().save(out / "welcome-together.webp", quality=82, method=6)
    print(f"wrote {out}")

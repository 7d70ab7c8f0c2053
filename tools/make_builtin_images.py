#!/usr/bin/python3
"""Draws the builtin images of Vantoro Studio into public/builtin/.

  public/builtin/app-icon.png            the application icon, 256 x 256
  public/builtin/logos/<logo id>.png     65 product-logo stickers
  public/builtin/templates/<id>.webp     6 cover templates (WebP with alpha)

All artwork is our own: a coloured tile with the product's name for each logo,
and simple cover layouts with their titles and a placeholder figure for the
templates. The output is committed; the build never runs this script.

Usage: /usr/bin/python3 tools/make_builtin_images.py [repository root]
Needs python3-pil (with WebP support) and fonts-noto-cjk.
"""
import hashlib
import json
import sys
from pathlib import Path

from PIL import Image, ImageDraw, ImageFont

FONT_REGULAR = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc"
FONT_BOLD = "/usr/share/fonts/opentype/noto/NotoSansCJK-Bold.ttc"
SC_INDEX = 2  # the Simplified Chinese face inside the collections

# The logo list in file order: id, name.
LOGOS = [
    ("logo_doubao_work", "豆包工作"), ("logo_doubao", "豆包"), ("logo_xiaodou", "小豆"),
    ("logo_doubao_ime", "豆包输入法"), ("logo_doubao_aixue", "豆包爱学"), ("logo_jimeng", "即梦AI"),
    ("logo_coze", "扣子"), ("logo_feishu", "飞书"), ("logo_maoxiang", "猫箱"), ("logo_xinghui", "星绘"),
    ("logo_xiaoyunque", "小云雀"), ("logo_jianying", "剪映"), ("logo_capcut", "CapCut"),
    ("logo_gauth", "Gauth"), ("logo_trae", "TRAE"), ("logo_trae_solo", "TRAE SOLO CN"),
    ("logo_trae_favicon", "TRAE·官网方标"), ("logo_dola", "Dola"), ("logo_coze_intl", "Coze国际版"),
    ("logo_dreamina", "Dreamina"), ("logo_volcengine", "火山引擎"), ("logo_jichuang", "即创"),
    ("logo_bytedance_seed", "ByteDance Seed"), ("logo_chatgpt", "ChatGPT"), ("logo_codex", "OpenAI Codex"),
    ("logo_claude", "Claude"), ("logo_gemini", "Gemini"), ("logo_antigravity", "Antigravity"),
    ("logo_kimi", "Kimi"), ("logo_workbuddy", "WorkBuddy"), ("logo_baidudazi", "百度搭子"),
    ("logo_qwen_work", "千问办公"), ("logo_wechat", "微信"), ("logo_cc_switch", "CC Switch"),
    ("logo_mcp", "MCP"), ("logo_obsidian", "Obsidian"), ("logo_pi", "Pi"),
    ("logo_deepseek_harness", "DeepSeek Harness"), ("logo_openclaw", "OpenClaw"), ("logo_hermes", "Hermes"),
    ("logo_opencode", "OpenCode"), ("logo_nodejs", "Node.js"), ("logo_github", "GitHub"),
    ("logo_baidu", "百度"), ("logo_doubao_work_web", "豆包工作·官网头像标"),
    ("logo_doubao_work_ring", "豆包工作·蓝色环形标"), ("logo_doubao_work_wordmark", "豆包工作·中文字标"),
    ("logo_doubao_classic", "豆包·经典头像标"), ("logo_feishu_app", "飞书·圆角应用标"),
    ("logo_jimeng_wordmark", "即梦AI·官网横标"), ("logo_dreamina_wordmark", "Dreamina·横向字标"),
    ("logo_workbuddy_wordmark", "WorkBuddy·横向字标"), ("logo_baidudazi_wordmark", "百度搭子·横向字标"),
    ("logo_qwen_work_wordmark", "千问办公·矢量字标"), ("logo_deepseek", "DeepSeek"), ("logo_cursor", "Cursor"),
    ("logo_grok", "Grok"), ("logo_qwen", "通义千问"), ("logo_yuanbao", "腾讯元宝"), ("logo_kling", "可灵AI"),
    ("logo_minimax", "海螺AI"), ("logo_douyin", "抖音"), ("logo_xiaohongshu", "小红书"),
    ("logo_bilibili", "B站"), ("logo_notion", "Notion"),
]

# Sizes that are neither the 256/320 square icons nor the 480 x 192 wordmarks.
OTHER_LOGO_SIZES = {
    "logo_trae_favicon": (76, 76),
    "logo_doubao_work_web": (200, 200),
    "logo_doubao_work_ring": (240, 240),
    "logo_doubao_classic": (180, 180),
    "logo_feishu_app": (128, 128),
    "logo_bytedance_seed": (360, 144),
    "logo_deepseek_harness": (420, 320),
}
WORDMARK_SIZE = (480, 192)

# The template list: id, title, example main title, example sub title, size, layout.
TEMPLATES = [
    ("tpl_cutout_001", "手绘数据故事四宫格", "如何用数据讲好你的故事", "分享20个常用数据动态图", (1080, 1440), "grid"),
    ("tpl_cutout_002", "蓝黄手绘四步流程流", "零基础学AI高效上手", "使用感受与应用场景分享", (1080, 1440), "steps"),
    ("tpl_cutout_003", "黄红黑双图标演示流", "国产大模型也能生成高阶动效卡", "预制动效卡一键直出", (1079, 1440), "icons"),
    ("tpl_cutout_004", "紫黑手绘开源评测流", "AI视频动效编辑台开源啦！", "从随机生成到可控编辑", (1078, 1440), "review"),
    ("tpl_cutout_005", "爆款避坑四步对照流", "新手学AIGC别再死磕提示词", "分享复刻爆款最有效的方法", (704, 938), "compare"),
    ("tpl_cutout_006", "黑橙绿阶梯演进流", "口播视频剪辑的邪修玩法", "不用蒙版·不打关键帧", (1080, 1440), "stairs"),
]

PALETTE = [
    (37, 99, 235), (220, 38, 38), (22, 163, 74), (234, 88, 12), (124, 58, 237), (8, 145, 178),
    (219, 39, 119), (71, 85, 105), (202, 138, 4), (15, 118, 110), (79, 70, 229), (190, 18, 60),
]


def font(size, bold=True):
    return ImageFont.truetype(FONT_BOLD if bold else FONT_REGULAR, size, index=SC_INDEX)


def digest(text):
    return int.from_bytes(hashlib.sha256(text.encode("utf-8")).digest()[:4], "big")


def text_size(draw, text, fnt):
    left, top, right, bottom = draw.textbbox((0, 0), text, font=fnt)
    return right - left, bottom - top


def fit_font(draw, lines, max_w, max_h, start, bold=True, spacing=0.25):
    """The largest font size (down from `start`) at which all lines fit."""
    size = start
    while size > 6:
        fnt = font(size, bold)
        widths = [text_size(draw, line, fnt)[0] for line in lines]
        total_h = len(lines) * size + (len(lines) - 1) * int(size * spacing)
        if max(widths) <= max_w and total_h <= max_h:
            return fnt
        size -= 1
    return font(6, bold)


def draw_lines(draw, lines, fnt, cx, cy, fill, spacing=0.25):
    size = fnt.size
    total_h = len(lines) * size + (len(lines) - 1) * int(size * spacing)
    y = cy - total_h / 2
    for line in lines:
        draw.text((cx, y + size / 2), line, font=fnt, fill=fill, anchor="mm")
        y += size + int(size * spacing)


def split_name(name):
    """Lines for a tile: a variant name breaks at its "·"; long Latin names at blanks."""
    if "·" in name:
        head, tail = name.split("·", 1)
        return [head, tail]
    if " " in name and len(name) > 8:
        words = name.split(" ")
        half = (len(words) + 1) // 2
        return [" ".join(words[:half]), " ".join(words[half:])]
    return [name]


def logo_size(logo_id, index):
    if logo_id in OTHER_LOGO_SIZES:
        return OTHER_LOGO_SIZES[logo_id]
    if logo_id.endswith("_wordmark"):
        return WORDMARK_SIZE
    return (256, 256) if index % 2 == 0 else (320, 320)


def make_logo(logo_id, name, index):
    w, h = logo_size(logo_id, index)
    h_code = digest(logo_id)
    color = PALETTE[h_code % len(PALETTE)]
    with_alpha = index % 3 != 2  # two in three keep an alpha channel, the rest are plain RGB
    wordmark = logo_id.endswith("_wordmark") or w >= 2 * h

    if with_alpha:
        img = Image.new("RGBA", (w, h), (0, 0, 0, 0))
    else:
        img = Image.new("RGB", (w, h), (255, 255, 255))
    draw = ImageDraw.Draw(img)
    radius = int(min(w, h) * 0.22)
    inset = 0 if not with_alpha else max(1, int(min(w, h) * 0.03))
    draw.rounded_rectangle((inset, inset, w - 1 - inset, h - 1 - inset), radius=radius, fill=color + ((255,) if with_alpha else ()))

    light = tuple(min(255, c + 90) for c in color)
    mark = h_code // len(PALETTE) % 3
    if wordmark:
        # A small mark on the left, the name on the right.
        m = int(h * 0.42)
        mx, my = int(h * 0.22), (h - m) // 2
        shape = (mx, my, mx + m, my + m)
        if mark == 0:
            draw.ellipse(shape, fill=light)
        elif mark == 1:
            draw.rounded_rectangle(shape, radius=m // 4, fill=light)
        else:
            draw.polygon([(mx + m / 2, my), (mx + m, my + m / 2), (mx + m / 2, my + m), (mx, my + m / 2)], fill=light)
        text_left = mx + m + int(h * 0.15)
        lines = split_name(name)
        fnt = fit_font(draw, lines, w - text_left - int(h * 0.15), int(h * 0.72), int(h * 0.5))
        draw_lines(draw, lines, fnt, (text_left + w - int(h * 0.2)) / 2, h / 2, (255, 255, 255))
    else:
        lines = split_name(name)
        if w >= 128:
            # A decorative ring in the upper part, the name below it.
            r = int(w * 0.13)
            cx, cy = w // 2, int(h * 0.3)
            if mark == 0:
                draw.ellipse((cx - r, cy - r, cx + r, cy + r), outline=light, width=max(2, r // 3))
            elif mark == 1:
                draw.rounded_rectangle((cx - r, cy - r, cx + r, cy + r), radius=r // 2, fill=light)
            else:
                draw.polygon([(cx, cy - r), (cx + r, cy + r), (cx - r, cy + r)], fill=light)
            fnt = fit_font(draw, lines, int(w * 0.8), int(h * 0.4), int(h * 0.24))
            draw_lines(draw, lines, fnt, w / 2, h * 0.68, (255, 255, 255))
        else:
            fnt = fit_font(draw, lines, int(w * 0.84), int(h * 0.8), int(h * 0.4))
            draw_lines(draw, lines, fnt, w / 2, h / 2, (255, 255, 255))
    return img


def make_app_icon():
    size = 256
    img = Image.new("RGBA", (size, size), (0, 0, 0, 0))
    draw = ImageDraw.Draw(img)
    # A vertical gradient tile with rounded corners.
    tile = Image.new("RGBA", (size, size))
    td = ImageDraw.Draw(tile)
    top, bottom = (79, 70, 229), (219, 39, 119)
    for y in range(size):
        t = y / (size - 1)
        td.line([(0, y), (size, y)], fill=tuple(int(top[i] + (bottom[i] - top[i]) * t) for i in range(3)) + (255,))
    mask = Image.new("L", (size, size), 0)
    ImageDraw.Draw(mask).rounded_rectangle((8, 8, size - 9, size - 9), radius=56, fill=255)
    img.paste(tile, (0, 0), mask)
    # A stylised "V" over a cover frame, and the product name.
    draw.rounded_rectangle((70, 40, 186, 160), radius=14, outline=(255, 255, 255, 230), width=8)
    draw.line([(96, 66), (128, 134), (160, 66)], fill=(255, 255, 255, 255), width=14, joint="curve")
    fnt = fit_font(draw, ["Vantoro"], 200, 50, 48)
    draw_lines(draw, ["Vantoro"], fnt, size / 2, 200, (255, 255, 255, 255))
    return img


# ----- Cover templates ------------------------------------------------------

def placeholder_person(draw, box, color):
    """A neutral silhouette where the workflow puts the user's portrait."""
    x0, y0, x1, y1 = box
    w, h = x1 - x0, y1 - y0
    head_r = int(w * 0.2)
    cx = x0 + w / 2
    draw.ellipse((cx - head_r, y0 + h * 0.08, cx + head_r, y0 + h * 0.08 + 2 * head_r), fill=color)
    body_top = y0 + h * 0.08 + 2 * head_r + h * 0.03
    draw.rounded_rectangle((x0 + w * 0.12, body_top, x1 - w * 0.12, y1), radius=int(w * 0.25), fill=color)


def title_block(draw, w, h, y_center, title, main, sub, colors, scale):
    band_fill, main_fill, sub_fill = colors
    main_lines = [main] if len(main) <= 10 else [main[: (len(main) + 1) // 2], main[(len(main) + 1) // 2:]]
    band_h = int(h * 0.26)
    top = int(y_center - band_h / 2)
    draw.rounded_rectangle((int(w * 0.05), top, int(w * 0.95), top + band_h), radius=int(40 * scale), fill=band_fill)
    fnt = fit_font(draw, main_lines, int(w * 0.84), int(band_h * 0.62), int(110 * scale))
    draw_lines(draw, main_lines, fnt, w / 2, top + band_h * 0.4, main_fill)
    sfnt = fit_font(draw, [sub], int(w * 0.8), int(band_h * 0.18), int(52 * scale), bold=False)
    draw_lines(draw, [sub], sfnt, w / 2, top + band_h * 0.84, sub_fill)


def tag(draw, w, h, text, fill, text_fill, scale):
    fnt = font(int(40 * scale))
    tw, th = text_size(draw, text, fnt)
    x0, y0 = int(w * 0.05), int(h * 0.03)
    draw.rounded_rectangle((x0, y0, x0 + tw + int(60 * scale), y0 + th + int(40 * scale)), radius=int(24 * scale), fill=fill)
    draw.text((x0 + int(30 * scale), y0 + int(20 * scale) + th / 2), text, font=fnt, fill=text_fill, anchor="lm")


def make_template(tpl_id, title, main, sub, size, layout):
    w, h = size
    scale = w / 1080
    img = Image.new("RGBA", (w, h), (0, 0, 0, 0))
    mask = Image.new("L", (w, h), 0)
    ImageDraw.Draw(mask).rounded_rectangle((0, 0, w - 1, h - 1), radius=int(48 * scale), fill=255)
    canvas = Image.new("RGBA", (w, h))
    d = ImageDraw.Draw(canvas)
    s = scale

    if layout == "grid":  # hand-drawn four-panel data story
        d.rectangle((0, 0, w, h), fill=(253, 246, 227))
        colors = [(255, 214, 102), (129, 199, 245), (244, 143, 177), (165, 214, 167)]
        gw, gh = w * 0.42, h * 0.16
        for i, c in enumerate(colors):
            x = w * 0.06 + (i % 2) * (gw + w * 0.04)
            y = h * 0.1 + (i // 2) * (gh + h * 0.02)
            d.rounded_rectangle((x, y, x + gw, y + gh), radius=int(28 * s), fill=c, outline=(60, 60, 60), width=int(5 * s))
            for k in range(4):  # little bar charts
                bh = gh * (0.2 + 0.15 * ((i + k) % 4))
                bx = x + gw * (0.15 + 0.18 * k)
                d.rectangle((bx, y + gh * 0.85 - bh, bx + gw * 0.1, y + gh * 0.85), fill=(60, 60, 60))
        placeholder_person(d, (w * 0.3, h * 0.46, w * 0.7, h * 0.68), (120, 120, 130))
        title_block(d, w, h, h * 0.82, title, main, sub, ((40, 40, 40), (255, 214, 102), (255, 255, 255)), s)
        tag(d, w, h, title, (40, 40, 40), (255, 255, 255), s)
    elif layout == "steps":  # blue and yellow, four steps
        d.rectangle((0, 0, w, h), fill=(30, 86, 200))
        for i in range(4):
            x = w * 0.08 + i * w * 0.225
            y = h * 0.12 + (i % 2) * h * 0.04
            d.ellipse((x, y, x + w * 0.16, y + w * 0.16), fill=(255, 212, 59), outline=(255, 255, 255), width=int(6 * s))
            nf = font(int(64 * s))
            d.text((x + w * 0.08, y + w * 0.08), str(i + 1), font=nf, fill=(30, 86, 200), anchor="mm")
            if i < 3:
                ax = x + w * 0.17
                d.line([(ax, y + w * 0.08), (ax + w * 0.05, y + w * 0.08)], fill=(255, 255, 255), width=int(8 * s))
        placeholder_person(d, (w * 0.28, h * 0.34, w * 0.72, h * 0.66), (200, 214, 240))
        title_block(d, w, h, h * 0.82, title, main, sub, ((255, 212, 59), (30, 40, 90), (30, 40, 90)), s)
        tag(d, w, h, title, (255, 212, 59), (30, 40, 90), s)
    elif layout == "icons":  # yellow, red and black, two icons
        d.rectangle((0, 0, w, h), fill=(255, 221, 51))
        for i, c in enumerate([(220, 38, 38), (20, 20, 20)]):
            cx = w * (0.28 + 0.44 * i)
            r = w * 0.14
            d.ellipse((cx - r, h * 0.2 - r, cx + r, h * 0.2 + r), fill=c)
            d.rounded_rectangle((cx - r * 0.45, h * 0.2 - r * 0.45, cx + r * 0.45, h * 0.2 + r * 0.45), radius=int(18 * s), fill=(255, 255, 255))
        placeholder_person(d, (w * 0.3, h * 0.36, w * 0.7, h * 0.66), (90, 80, 60))
        title_block(d, w, h, h * 0.82, title, main, sub, ((20, 20, 20), (255, 221, 51), (255, 255, 255)), s)
        tag(d, w, h, title, (220, 38, 38), (255, 255, 255), s)
    elif layout == "review":  # purple and black, open-source review
        d.rectangle((0, 0, w, h), fill=(24, 16, 40))
        d.rounded_rectangle((w * 0.08, h * 0.1, w * 0.92, h * 0.62), radius=int(40 * s), fill=(109, 40, 217), outline=(255, 255, 255), width=int(6 * s))
        for k in range(5):  # star rating
            cx, cy, r = w * (0.26 + 0.12 * k), h * 0.17, w * 0.04
            pts = []
            for j in range(10):
                import math
                a = math.pi / 2 + j * math.pi / 5
                rr = r if j % 2 == 0 else r * 0.45
                pts.append((cx + rr * math.cos(a), cy - rr * math.sin(a)))
            d.polygon(pts, fill=(255, 214, 10))
        placeholder_person(d, (w * 0.3, h * 0.24, w * 0.7, h * 0.62), (180, 160, 220))
        title_block(d, w, h, h * 0.8, title, main, sub, ((255, 255, 255), (24, 16, 40), (109, 40, 217)), s)
        tag(d, w, h, title, (109, 40, 217), (255, 255, 255), s)
    elif layout == "compare":  # do and don't, four rows
        d.rectangle((0, 0, w, h), fill=(245, 245, 245))
        for i in range(4):
            y = h * (0.1 + 0.075 * i)
            d.rounded_rectangle((w * 0.06, y, w * 0.47, y + h * 0.06), radius=int(20 * s), fill=(254, 202, 202))
            d.rounded_rectangle((w * 0.53, y, w * 0.94, y + h * 0.06), radius=int(20 * s), fill=(187, 247, 208))
            # A cross on the "don't" side, a tick on the "do" side.
            cy, r, lw = y + h * 0.03, h * 0.015, int(7 * s)
            cx = w * 0.1
            d.line([(cx - r, cy - r), (cx + r, cy + r)], fill=(185, 28, 28), width=lw)
            d.line([(cx - r, cy + r), (cx + r, cy - r)], fill=(185, 28, 28), width=lw)
            cx = w * 0.57
            d.line([(cx - r, cy), (cx - r * 0.2, cy + r * 0.8), (cx + r * 1.1, cy - r)], fill=(21, 128, 61), width=lw, joint="curve")
        placeholder_person(d, (w * 0.32, h * 0.42, w * 0.68, h * 0.68), (150, 150, 160))
        title_block(d, w, h, h * 0.83, title, main, sub, ((220, 38, 38), (255, 255, 255), (255, 240, 240)), s)
        tag(d, w, h, title, (20, 20, 20), (255, 255, 255), s)
    else:  # "stairs": black, orange and green steps
        d.rectangle((0, 0, w, h), fill=(18, 18, 18))
        for i in range(4):
            x0 = w * (0.06 + 0.22 * i)
            top = h * (0.5 - 0.09 * i)
            c = (249, 115, 22) if i % 2 == 0 else (34, 197, 94)
            d.rectangle((x0, top, x0 + w * 0.2, h * 0.62), fill=c)
        placeholder_person(d, (w * 0.58, h * 0.06, w * 0.9, h * 0.3), (120, 120, 120))
        title_block(d, w, h, h * 0.82, title, main, sub, ((249, 115, 22), (18, 18, 18), (255, 255, 255)), s)
        tag(d, w, h, title, (34, 197, 94), (18, 18, 18), s)

    img.paste(canvas, (0, 0), mask)
    return img


def check_catalog(root, name, ids):
    """Cross-checks ids and paths with a catalog file when it exists."""
    path = root / "public" / "builtin" / name
    if not path.exists():
        return
    entries = json.loads(path.read_text(encoding="utf-8"))
    key = "id" if name == "logos.json" else "template_id"
    found = [(e[key], e["local_asset_path"]) for e in entries]
    if found != ids:
        sys.exit(f"{name} does not list the same images in the same order")


def main():
    root = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).resolve().parent.parent
    out = root / "public" / "builtin"
    (out / "logos").mkdir(parents=True, exist_ok=True)
    (out / "templates").mkdir(parents=True, exist_ok=True)

    check_catalog(root, "logos.json", [(i, f"/builtin/logos/{i}.png") for i, _ in LOGOS])
    check_catalog(root, "templates.json", [(t[0], f"/builtin/templates/{t[0]}.webp") for t in TEMPLATES])

    make_app_icon().save(out / "app-icon.png", optimize=True)
    for index, (logo_id, name) in enumerate(LOGOS):
        make_logo(logo_id, name, index).save(out / "logos" / f"{logo_id}.png", optimize=True)
    for tpl_id, title, main_title, sub_title, size, layout in TEMPLATES:
        img = make_template(tpl_id, title, main_title, sub_title, size, layout)
        img.save(out / "templates" / f"{tpl_id}.webp", "WEBP", quality=82, method=6)
    print(f"wrote {len(LOGOS)} logos, {len(TEMPLATES)} templates and the app icon to {out}")


if __name__ == "__main__":
    main()

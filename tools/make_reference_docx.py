#!/usr/bin/env python3
"""Writes the Word reference document that conversions to Word take their styles from.

pandoc copies the styles of this document into every Word file it writes, so these styles are
what a converted note looks like: a plain sans-serif body, dark headings without colour bands,
monospaced code on a light grey ground and tables with thin rules. The style ids are the ones
pandoc's Word writer uses. The archive is written byte for byte the same on every run (fixed
entry times), so the build output does not change unless this file does.

usage: make_reference_docx.py OUTPUT
"""

import sys
import zipfile

W = 'xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"'
R = 'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"'

BODY_FONT = "DejaVu Sans"
CODE_FONT = "DejaVu Sans Mono"
HEADING_COLOUR = "1F2A44"
LINK_COLOUR = "2B5CAB"

CONTENT_TYPES = """<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">
<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>
<Default Extension="xml" ContentType="application/xml"/>
<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/>
<Override PartName="/word/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml"/>
<Override PartName="/word/settings.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.settings+xml"/>
<Override PartName="/docProps/core.xml" ContentType="application/vnd.openxmlformats-package.core-properties+xml"/>
<Override PartName="/docProps/app.xml" ContentType="application/vnd.openxmlformats-officedocument.extended-properties+xml"/>
</Types>
"""

PACKAGE_RELS = """<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">
<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/>
<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties" Target="docProps/core.xml"/>
<Relationship Id="rId3" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/extended-properties" Target="docProps/app.xml"/>
</Relationships>
"""

DOCUMENT_RELS = """<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">
<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/>
<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/settings" Target="settings.xml"/>
</Relationships>
"""

CORE = """<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<cp:coreProperties xmlns:cp="http://schemas.openxmlformats.org/package/2006/metadata/core-properties" xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:dcterms="http://purl.org/dc/terms/" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">
<dc:title>Norvel reference styles</dc:title>
<dc:creator>Norvel</dc:creator>
</cp:coreProperties>
"""

APP = """<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<Properties xmlns="http://schemas.openxmlformats.org/officeDocument/2006/extended-properties">
<Application>Norvel</Application>
</Properties>
"""

SETTINGS = f"""<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<w:settings {W}>
<w:defaultTabStop w:val="720"/>
<w:characterSpacingControl w:val="doNotCompress"/>
<w:compat><w:compatSetting w:name="compatibilityMode" w:uri="http://schemas.microsoft.com/office/word" w:val="15"/></w:compat>
</w:settings>
"""


def rpr(font=None, size=None, bold=False, italic=False, colour=None, underline=False, shade=None):
    """Run properties; sizes in points."""
    parts = []
    if font:
        parts.append(f'<w:rFonts w:ascii="{font}" w:hAnsi="{font}" w:cs="{font}" w:eastAsia="{font}"/>')
    if bold:
        parts.append("<w:b/><w:bCs/>")
    if italic:
        parts.append("<w:i/><w:iCs/>")
    if colour:
        parts.append(f'<w:color w:val="{colour}"/>')
    if size:
        parts.append(f'<w:sz w:val="{int(size * 2)}"/><w:szCs w:val="{int(size * 2)}"/>')
    if underline:
        parts.append('<w:u w:val="single"/>')
    if shade:
        parts.append(f'<w:shd w:val="clear" w:color="auto" w:fill="{shade}"/>')
    return f"<w:rPr>{''.join(parts)}</w:rPr>" if parts else ""


def ppr(before=None, after=None, line=None, keep_next=False, outline=None, indent=None, shade=None, align=None):
    """Paragraph properties; spacing in points, line as a multiple of single spacing."""
    parts = []
    if keep_next:
        parts.append("<w:keepNext/><w:keepLines/>")
    if shade:
        parts.append(f'<w:shd w:val="clear" w:color="auto" w:fill="{shade}"/>')
    if before is not None or after is not None or line is not None:
        attrs = ""
        if before is not None:
            attrs += f' w:before="{int(before * 20)}"'
        if after is not None:
            attrs += f' w:after="{int(after * 20)}"'
        if line is not None:
            attrs += f' w:line="{int(line * 240)}" w:lineRule="auto"'
        parts.append(f"<w:spacing{attrs}/>")
    if indent is not None:
        parts.append(f'<w:ind w:left="{int(indent * 20)}"/>')
    if align:
        parts.append(f'<w:jc w:val="{align}"/>')
    if outline is not None:
        parts.append(f'<w:outlineLvl w:val="{outline}"/>')
    return f"<w:pPr>{''.join(parts)}</w:pPr>" if parts else ""


def paragraph_style(sid, name, based="Normal", next_=None, p="", r="", default=False):
    d = ' w:default="1"' if default else ""
    b = f'<w:basedOn w:val="{based}"/>' if based else ""
    n = f'<w:next w:val="{next_}"/>' if next_ else ""
    return f'<w:style w:type="paragraph"{d} w:styleId="{sid}"><w:name w:val="{name}"/>{b}{n}<w:qFormat/>{p}{r}</w:style>'


def character_style(sid, name, r="", based=None):
    b = f'<w:basedOn w:val="{based}"/>' if based else ""
    return f'<w:style w:type="character" w:styleId="{sid}"><w:name w:val="{name}"/>{b}{r}</w:style>'


def styles_xml():
    heading_sizes = [20, 16, 14, 12, 11, 11, 11, 11, 11]
    styles = [
        paragraph_style("Normal", "Normal", based=None, default=True,
                        p=ppr(after=6, line=1.15), r=rpr(font=BODY_FONT, size=11, colour="1A1A1A")),
        paragraph_style("BodyText", "Body Text", next_="BodyText", p=ppr(before=3, after=6)),
        paragraph_style("FirstParagraph", "First Paragraph", based="BodyText", next_="BodyText"),
        paragraph_style("Compact", "Compact", based="BodyText", p=ppr(before=0, after=2)),
        paragraph_style("Title", "Title", next_="BodyText", p=ppr(before=0, after=12, keep_next=True),
                        r=rpr(size=26, bold=True, colour=HEADING_COLOUR)),
        paragraph_style("Subtitle", "Subtitle", based="Title", next_="BodyText", p=ppr(before=0, after=12),
                        r=rpr(size=15, bold=False, colour="4A5568")),
        paragraph_style("Author", "Author", next_="BodyText", p=ppr(after=2), r=rpr(colour="4A5568")),
        paragraph_style("Date", "Date", next_="BodyText", p=ppr(after=12), r=rpr(colour="4A5568")),
        paragraph_style("Abstract", "Abstract", next_="BodyText", p=ppr(before=6, after=12, indent=24), r=rpr(size=10)),
    ]
    for level, size in enumerate(heading_sizes, start=1):
        styles.append(paragraph_style(
            f"Heading{level}", f"heading {level}", next_="BodyText",
            p=ppr(before=18 if level == 1 else 12, after=6, keep_next=True, outline=level - 1),
            r=rpr(size=size, bold=True, colour=HEADING_COLOUR, italic=level >= 5)))
    styles += [
        paragraph_style("BlockText", "Block Text", based="BodyText", next_="BodyText",
                        p=ppr(before=6, after=6, indent=24), r=rpr(italic=True, colour="3F4A5A")),
        paragraph_style("SourceCode", "Source Code", p=ppr(before=0, after=0, line=1.0, shade="F2F3F5"),
                        r=rpr(font=CODE_FONT, size=10)),
        paragraph_style("FootnoteText", "footnote text", p=ppr(after=2), r=rpr(size=9)),
        paragraph_style("DefinitionTerm", "Definition Term", next_="Definition", p=ppr(before=6, after=0, keep_next=True),
                        r=rpr(bold=True)),
        paragraph_style("Definition", "Definition", p=ppr(after=6, indent=24)),
        paragraph_style("Caption", "caption", p=ppr(before=3, after=9), r=rpr(size=9, italic=True, colour="4A5568")),
        paragraph_style("TableCaption", "Table Caption", based="Caption"),
        paragraph_style("ImageCaption", "Image Caption", based="Caption"),
        paragraph_style("Figure", "Figure"),
        paragraph_style("CaptionedFigure", "Captioned Figure", based="Figure", p=ppr(keep_next=True)),
        paragraph_style("TOCHeading", "TOC Heading", based="Heading1", next_="BodyText"),
        character_style("BodyTextChar", "Body Text Char"),
        character_style("VerbatimChar", "Verbatim Char", r=rpr(font=CODE_FONT, size=10, shade="F2F3F5")),
        character_style("SectionNumber", "Section Number"),
        character_style("FootnoteReference", "footnote reference", r='<w:rPr><w:vertAlign w:val="superscript"/></w:rPr>'),
        character_style("Hyperlink", "Hyperlink", r=rpr(colour=LINK_COLOUR, underline=True)),
        '<w:style w:type="table" w:default="1" w:styleId="Table"><w:name w:val="Table"/><w:tblPr>'
        '<w:tblInd w:w="0" w:type="dxa"/>'
        '<w:tblBorders><w:top w:val="single" w:sz="4" w:space="0" w:color="9AA3AF"/>'
        '<w:bottom w:val="single" w:sz="4" w:space="0" w:color="9AA3AF"/>'
        '<w:insideH w:val="single" w:sz="2" w:space="0" w:color="D1D5DB"/></w:tblBorders>'
        '<w:tblCellMar><w:top w:w="40" w:type="dxa"/><w:left w:w="108" w:type="dxa"/>'
        '<w:bottom w:w="40" w:type="dxa"/><w:right w:w="108" w:type="dxa"/></w:tblCellMar></w:tblPr>'
        '<w:tblStylePr w:type="firstRow"><w:rPr><w:b/></w:rPr><w:tcPr><w:tcBorders>'
        '<w:bottom w:val="single" w:sz="6" w:space="0" w:color="4A5568"/></w:tcBorders></w:tcPr></w:tblStylePr>'
        '</w:style>',
    ]
    defaults = (
        "<w:docDefaults><w:rPrDefault>" + rpr(font=BODY_FONT, size=11) + "</w:rPrDefault>"
        "<w:pPrDefault>" + ppr(after=6, line=1.15) + "</w:pPrDefault></w:docDefaults>"
    )
    return (f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<w:styles {W}>'
            + defaults + "".join(styles) + "</w:styles>\n")


def document_xml():
    # One sample paragraph per main style, so that the document shows what it sets when opened;
    # pandoc keeps only its section settings (A4, 2.5 cm margins).
    body = "".join(
        f'<w:p><w:pPr><w:pStyle w:val="{sid}"/></w:pPr><w:r><w:t xml:space="preserve">{text}</w:t></w:r></w:p>'
        for sid, text in [("Title", "Title"), ("Heading1", "Heading 1"), ("Heading2", "Heading 2"),
                          ("FirstParagraph", "First paragraph."), ("BodyText", "Body text."),
                          ("SourceCode", "source code"), ("BlockText", "A quotation.")])
    sect = ('<w:sectPr><w:pgSz w:w="11906" w:h="16838"/>'
            '<w:pgMar w:top="1418" w:right="1418" w:bottom="1418" w:left="1418" w:header="709" w:footer="709" w:gutter="0"/>'
            "</w:sectPr>")
    return f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<w:document {W} {R}><w:body>{body}{sect}</w:body></w:document>\n'


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    parts = [
        ("[Content_Types].xml", CONTENT_TYPES),
        ("_rels/.rels", PACKAGE_RELS),
        ("docProps/core.xml", CORE),
        ("docProps/app.xml", APP),
        ("word/document.xml", document_xml()),
        ("word/styles.xml", styles_xml()),
        ("word/settings.xml", SETTINGS),
        ("word/_rels/document.xml.rels", DOCUMENT_RELS),
    ]
    with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
        for name, text in parts:
            info = zipfile.ZipInfo(name, date_time=(1980, 1, 1, 0, 0, 0))
            info.compress_type = zipfile.ZIP_DEFLATED
            info.external_attr = 0o644 << 16
            z.writestr(info, text.encode("utf-8"))
    return 0


if __name__ == "__main__":
    sys.exit(main())

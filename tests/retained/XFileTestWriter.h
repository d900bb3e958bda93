// Writes .x files for the loader tests: one description, rendered as text, binary (32- or 64-bit
// floats) or MSZIP-compressed text or binary, the way a file writer lays each form out.
#pragma once

#include "retained/types/D3DTypes.h"

#include <zlib.h>

#include <array>
#include <charconv>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// Records a scene as a list of operations and renders it on demand in one of six .x forms. The
// chained calls only append to ops_; encoding starts when Body or File walks that list from front
// to back. Both are const, so one writer can give the same scene in several forms for comparison.
// File puts a 16-byte header before the text or binary body, and sends the body through Zip for
// the compressed forms. Calls must follow document order, with a Close for each Open, because
// nothing checks nesting or counts.
enum class XForm { Text, Text64, Binary, Binary64, TextZip, BinaryZip };

inline const char* XFormName(XForm f)
{
    switch (f) {
    case XForm::Text: return "Text";
    case XForm::Text64: return "Text64";
    case XForm::Binary: return "Binary";
    case XForm::Binary64: return "Binary64";
    case XForm::TextZip: return "TextZip";
    case XForm::BinaryZip: return "BinaryZip";
    }
    // Reached only by a value outside the enumerators, such as one made by a cast.
    return "?";
}

class XWriter {
public:
    using Face = std::vector<std::uint32_t>;
    struct IndexedColor {
        std::uint32_t index;
        std::array<float, 4> rgba;
    };

    // A template declaration, as files carry them ahead of their data.
    XWriter& VectorTemplate()
    {
        ops_.push_back({Op::Template});
        return *this;
    }
    XWriter& Open(std::string type, std::string name = {})
    {
        Op op{Op::Open};
        op.text = std::move(type);
        op.name = std::move(name);
        ops_.push_back(std::move(op));
        return *this;
    }
    XWriter& Close()
    {
        ops_.push_back({Op::Close});
        return *this;
    }
    XWriter& Ref(std::string name)
    {
        Op op{Op::Ref};
        op.name = std::move(name);
        ops_.push_back(std::move(op));
        return *this;
    }
    // A DWORD member: "n;"
    XWriter& Dword(std::uint32_t n) { return Numbers({n}, {}, Layout::Member); }
    // A struct of floats (a colour, a power): "a;b;c;;"
    XWriter& Floats(std::vector<float> f) { return Numbers({}, std::move(f), Layout::Struct); }
    // An array of floats (a matrix): "a,b,c;;"
    XWriter& FloatArray(std::vector<float> f) { return Numbers({}, std::move(f), Layout::FloatArray); }
    // An array of DWORDs: "a,b,c;"
    XWriter& DwordArray(std::vector<std::uint32_t> d) { return Numbers(std::move(d), {}, Layout::DwordArray); }
    // Flattens the points to x, y, z runs; the layout lets the text form group them by three
    // again. No count is written, so the caller puts a Dword in front, as Mesh does.
    XWriter& Vectors(const std::vector<D3DVECTOR>& v)
    {
        std::vector<float> f;
        for (const D3DVECTOR& p : v)
            f.insert(f.end(), {p.x, p.y, p.z});
        return Numbers({}, std::move(f), Layout::Vectors);
    }
    XWriter& Coords(const std::vector<std::pair<float, float>>& uv)
    {
        std::vector<float> f;
        for (auto [u, v] : uv)
            f.insert(f.end(), {u, v});
        return Numbers({}, std::move(f), Layout::Coords);
    }
    // Writes each face's own vertex count but not the number of faces, which the caller must
    // supply first with Dword.
    XWriter& Faces(const std::vector<Face>& faces)
    {
        Op op{Op::Faces};
        op.faces = faces;
        ops_.push_back(std::move(op));
        return *this;
    }
    // Like Faces, leaves the number of entries to a Dword call before it.
    XWriter& Colors(const std::vector<IndexedColor>& colors)
    {
        Op op{Op::Colors};
        op.colors = colors;
        ops_.push_back(std::move(op));
        return *this;
    }
    // The text goes out unescaped, so a double quote inside it would end the string early in the
    // text form.
    XWriter& String(std::string s)
    {
        Op op{Op::String};
        op.text = std::move(s);
        ops_.push_back(std::move(op));
        return *this;
    }

    // Shorthands for the usual objects.
    XWriter& Mesh(std::string name, const std::vector<D3DVECTOR>& v, const std::vector<Face>& faces)
    {
        // The object stays open so that child objects can be added; the caller must call Close,
        // unlike after Material or Matrix.
        return Open("Mesh", std::move(name)).Dword(std::uint32_t(v.size())).Vectors(v).Dword(std::uint32_t(faces.size())).Faces(faces);
    }
    XWriter& Material(std::string name, std::array<float, 4> rgba, std::string texture = {})
    {
        // In text these four groups are separate structs. In binary nothing separates them, so
        // they merge into one list of 4 + 1 + 3 + 3 = 11 floats.
        Open("Material", std::move(name)).Floats({rgba[0], rgba[1], rgba[2], rgba[3]}).Floats({8.0f});
        Floats({0.1f, 0.2f, 0.3f}).Floats({0, 0, 0});
        if (!texture.empty())
            Open("TextureFilename").String(std::move(texture)).Close();
        return Close();
    }
    XWriter& Matrix(const std::array<float, 16>& m)
    {
        return Open("FrameTransformMatrix").FloatArray(std::vector<float>(m.begin(), m.end())).Close();
    }

    // Gives the content without header or compression, so TextZip yields the same bytes as Text,
    // and BinaryZip the same as Binary.
    std::string Body(XForm form) const
    {
        return form == XForm::Text || form == XForm::Text64 || form == XForm::TextZip ? TextBody()
                                                                                      : BinaryBody(form == XForm::Binary64 ? 8 : 4);
    }

    // A small zipBlock splits even a short body into several blocks. It must be above zero, or the
    // loop in Zip would not advance; the uncompressed forms ignore it.
    std::string File(XForm form, std::size_t zipBlock = 32768) const
    {
        switch (form) {
        case XForm::Text: return "xof 0302txt 0032" + TextBody();
        case XForm::Text64: return "xof 0303txt 0064" + TextBody();
        case XForm::Binary: return "xof 0302bin 0032" + BinaryBody(4);
        case XForm::Binary64: return "xof 0302bin 0064" + BinaryBody(8);
        case XForm::TextZip: return Zip("xof 0302tzip0032", TextBody(), zipBlock);
        case XForm::BinaryZip: return Zip("xof 0302bzip0032", BinaryBody(4), zipBlock);
        }
        return {};
    }

    // MSZIP: total size (header included), then per block: raw size, packed size + 2, "CK",
    // raw deflate primed with the previous block.
    static std::string Zip(const std::string& header, const std::string& body, std::size_t block)
    {
        std::string out = header;
        // This is the unpacked size plus the 16 header bytes, not the packed size: a 100-byte body
        // stores 116.
        PutDword(out, std::uint32_t(body.size() + 16));
        for (std::size_t at = 0; at < body.size(); at += block) {
            // Only the last block can be short: 70000 bytes at 32768 per block give 32768, 32768
            // and 4464.
            const std::size_t n = std::min(block, body.size() - at);
            z_stream z{};
            // Negative window bits select raw deflate, with no zlib header or checksum. Each block
            // gets a fresh stream and so ends with its own final marker.
            deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
            // The dictionary has to be set before the first deflate call. Since every earlier
            // block is full length, going back by block lands exactly on the start of the previous
            // one.
            if (at > 0)
                deflateSetDictionary(&z, reinterpret_cast<const Bytef*>(body.data() + at - block), uInt(block));
            // deflateBound covers the worst case, so a single Z_FINISH call can complete the
            // stream even if the data does not shrink.
            std::string packed(deflateBound(&z, uLong(n)) + 16, '\0');
            z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data() + at));
            z.avail_in = uInt(n);
            z.next_out = reinterpret_cast<Bytef*>(packed.data());
            z.avail_out = uInt(packed.size());
            deflate(&z, Z_FINISH);
            // avail_out now holds the unused room, so the difference is the number of bytes
            // written.
            packed.resize(packed.size() - z.avail_out);
            deflateEnd(&z);
            PutWord(out, std::uint16_t(n));
            // The extra 2 counts the "CK" mark: 500 packed bytes are stored as 502.
            PutWord(out, std::uint16_t(packed.size() + 2));
            out += "CK";
            out += packed;
        }
        return out;
    }

    // Low byte first: 0x0102 becomes 02 01.
    static void PutWord(std::string& s, std::uint16_t v)
    {
        s += char(v & 0xff);
        s += char(v >> 8);
    }
    static void PutDword(std::string& s, std::uint32_t v)
    {
        // Shifting instead of copying memory keeps the order low byte first on any host.
        for (int i = 0; i < 4; ++i)
            s += char((v >> (8 * i)) & 0xff);
    }

private:
    // Matters to the text form alone, where it picks separators and line breaks; BinaryBody
    // ignores it.
    enum class Layout { Member, Struct, FloatArray, DwordArray, Vectors, Coords };
    // One record serves all kinds, and each call fills just the fields its kind needs.
    struct Op {
        enum Kind { Template, Open, Close, Ref, Numbers, Faces, Colors, String } kind;
        // Left non-explicit so that push_back({Op::Close}) can build an Op from the bare kind.
        Op(Kind k) : kind(k) {}
        // For Open, text is the type and name the optional object name; String uses text alone and
        // Ref uses name alone.
        std::string text, name;
        Layout layout = Layout::Member;
        std::vector<std::uint32_t> ints;
        std::vector<float> floats;
        std::vector<Face> faces;
        std::vector<IndexedColor> colors;
    };

    // Each caller fills one of the two lists and leaves the other empty. Were both filled, the
    // binary form would write the integers first, and the text form would print only the list its
    // layout reads.
    XWriter& Numbers(std::vector<std::uint32_t> ints, std::vector<float> floats, Layout layout)
    {
        Op op{Op::Numbers};
        op.ints = std::move(ints);
        op.floats = std::move(floats);
        op.layout = layout;
        ops_.push_back(std::move(op));
        return *this;
    }

    // to_chars gives the shortest digits that read back as the same float, so 0.1f prints as 0.1.
    static std::string F(float f)
    {
        char buf[32];
        auto end = std::to_chars(buf, buf + sizeof buf, f).ptr;
        std::string s(buf, end);
        // A whole number comes out without a point, so 8 becomes 8.000000 and still reads as a
        // float; -2.5 and 1e+20 stay as they are.
        if (s.find_first_of(".e") == std::string::npos)
            s += ".000000";
        return s;
    }

    std::string TextBody() const
    {
        // Separates the first token from the 16-byte header that File puts in front.
        std::string s = "\n";
        int indent = 0;
        // Reads indent by reference at each call, so whether a case changes indent before or after
        // pad decides the depth of its line.
        auto pad = [&] { s.append(std::size_t(indent) * 2, ' '); };
        for (const Op& op : ops_) {
            switch (op.kind) {
            case Op::Template:
                s += "template Vector {\n <3D82AB5E-62DA-11cf-AB39-0020AF71E433>\n FLOAT x;\n FLOAT y;\n FLOAT z;\n}\n\n";
                break;
            case Op::Open:
                pad();
                s += op.text + (op.name.empty() ? "" : " " + op.name) + " {\n";
                ++indent;
                break;
            case Op::Close:
                // Lowered before padding so the brace lines up with its Open. An unmatched Close
                // would make indent negative, which the cast in pad turns into a huge count that
                // append rejects by throwing.
                --indent;
                pad();
                s += "}\n";
                break;
            case Op::Ref:
                pad();
                s += "{ " + op.name + " }\n";
                break;
            case Op::String:
                pad();
                s += "\"" + op.text + "\";\n";
                break;
            case Op::Numbers: {
                pad();
                const auto& f = op.floats;
                switch (op.layout) {
                // Reads ints[0] unchecked; Dword, the one source of this layout, always passes one
                // value.
                case Layout::Member:
                    s += std::to_string(op.ints[0]) + ";\n";
                    break;
                case Layout::Struct:
                    // Each value ends in its own semicolon and one more closes the struct: 0.5 and
                    // 1 give "0.5;1.000000;;".
                    for (float v : f)
                        s += F(v) + ";";
                    s += ";\n";
                    break;
                case Layout::FloatArray:
                    // Commas separate and two semicolons end the array; an empty list writes no
                    // terminator at all.
                    for (std::size_t i = 0; i < f.size(); ++i)
                        s += F(f[i]) + (i + 1 < f.size() ? "," : ";;\n");
                    break;
                case Layout::DwordArray:
                    for (std::size_t i = 0; i < op.ints.size(); ++i)
                        s += std::to_string(op.ints[i]) + (i + 1 < op.ints.size() ? "," : "");
                    s += ";\n";
                    break;
                case Layout::Vectors:
                case Layout::Coords: {
                    // The float count must be a multiple of n, or f[i + k] would run past the end;
                    // Vectors and Coords ensure it by adding whole groups.
                    const std::size_t n = op.layout == Layout::Vectors ? 3 : 2;
                    for (std::size_t i = 0; i < f.size(); i += n) {
                        for (std::size_t k = 0; k < n; ++k)
                            s += F(f[i + k]) + ";";
                        // The pairs (0, 1) and (1, 0) give "0.000000;1.000000;," and then
                        // "1.000000;0.000000;;" on the next line.
                        s += i + n < f.size() ? ",\n" : ";\n";
                        if (i + n < f.size())
                            pad();
                    }
                    // The loop writes the terminator with its last element, so an empty array
                    // needs its own.
                    if (f.empty())
                        s += ";\n";
                    break;
                }
                }
                break;
            }
            case Op::Faces:
                pad();
                // The faces {0, 1, 2, 3, 4} and {0, 4, 3} give "5;0,1,2,3,4;," and then
                // "3;0,4,3;;".
                for (std::size_t i = 0; i < op.faces.size(); ++i) {
                    const Face& face = op.faces[i];
                    s += std::to_string(face.size()) + ";";
                    for (std::size_t k = 0; k < face.size(); ++k)
                        s += std::to_string(face[k]) + (k + 1 < face.size() ? "," : ";");
                    s += i + 1 < op.faces.size() ? ",\n" : ";\n";
                    if (i + 1 < op.faces.size())
                        pad();
                }
                if (op.faces.empty())
                    s += ";\n";
                break;
            case Op::Colors:
                pad();
                // Each entry closes its colour and itself with two semicolons, then adds a comma,
                // or a third semicolon if it is last.
                for (std::size_t i = 0; i < op.colors.size(); ++i) {
                    const IndexedColor& c = op.colors[i];
                    s += std::to_string(c.index) + ";" + F(c.rgba[0]) + ";" + F(c.rgba[1]) + ";" + F(c.rgba[2]) + ";" +
                         F(c.rgba[3]) + ";;";
                    s += i + 1 < op.colors.size() ? ",\n" : ";\n";
                }
                break;
            }
        }
        return s;
    }

    // These values are written to the file as 16-bit tokens, so they are fixed by the format and
    // must not be renumbered.
    enum : std::uint16_t {
        NAME = 1, STRING = 2, GUID = 5, INTEGER_LIST = 6, FLOAT_LIST = 7, OBRACE = 10, CBRACE = 11,
        SEMICOLON = 20, TEMPLATE = 31, FLOAT = 42,
    };

    // Consecutive numbers of one kind travel in one list, as binary writers pack them.
    struct BinaryOut {
        std::string s;
        int floatBytes;
        // At most one of the two pending lists is non-empty, because Int and Float flush the other
        // kind first. That keeps the numbers in call order.
        std::vector<std::uint32_t> ints;
        std::vector<float> floats;

        // Writes the pending list as token, count and values, then empties it. With nothing
        // pending it writes nothing, so zero-length lists never appear.
        void Flush()
        {
            if (!ints.empty()) {
                PutWord(s, INTEGER_LIST);
                PutDword(s, std::uint32_t(ints.size()));
                for (std::uint32_t v : ints)
                    PutDword(s, v);
                ints.clear();
            }
            if (!floats.empty()) {
                PutWord(s, FLOAT_LIST);
                PutDword(s, std::uint32_t(floats.size()));
                for (float f : floats) {
                    if (floatBytes == 8) {
                        // Widening a float to double is exact, so the 64-bit form carries the same
                        // values.
                        const double d = f;
                        s.append(reinterpret_cast<const char*>(&d), 8);
                    } else {
                        s.append(reinterpret_cast<const char*>(&f), 4);
                    }
                }
                floats.clear();
            }
        }
        // A mesh of 6 points with a pentagon and a triangle becomes a list of 1 integer, one of 18
        // floats and one of 11 integers: the face count, then 1 + 5 and 1 + 3.
        void Int(std::uint32_t v)
        {
            if (!floats.empty())
                Flush();
            ints.push_back(v);
        }
        void Float(float f)
        {
            if (!ints.empty())
                Flush();
            floats.push_back(f);
        }
        void Token(std::uint16_t t)
        {
            // Pending numbers belong before this token, so they must go out first.
            Flush();
            PutWord(s, t);
        }
        // The length comes before the characters, and no terminator follows them.
        void Name(const std::string& n)
        {
            Token(NAME);
            PutDword(s, std::uint32_t(n.size()));
            s += n;
        }
    };

    std::string BinaryBody(int floatBytes) const
    {
        BinaryOut b{{}, floatBytes, {}, {}};
        for (const Op& op : ops_) {
            switch (op.kind) {
            case Op::Template: {
                b.Token(TEMPLATE);
                b.Name("Vector");
                b.Token(OBRACE);
                b.Token(GUID);
                const unsigned char guid[16] = {0x5e, 0xab, 0x82, 0x3d, 0xda, 0x62, 0xcf, 0x11,
                                                0xab, 0x39, 0x00, 0x20, 0xaf, 0x71, 0xe4, 0x33};
                // Bytes may go straight into s only when no numbers are pending; the Token call
                // above has just flushed them.
                b.s.append(reinterpret_cast<const char*>(guid), 16);
                for (const char* member : {"x", "y", "z"}) {
                    b.Token(FLOAT);
                    b.Name(member);
                    b.Token(SEMICOLON);
                }
                b.Token(CBRACE);
                break;
            }
            case Op::Open:
                // Type and object name are both plain name tokens, told apart by order; an empty
                // object name is left out instead of being written with length zero.
                b.Name(op.text);
                if (!op.name.empty())
                    b.Name(op.name);
                b.Token(OBRACE);
                break;
            case Op::Close:
                b.Token(CBRACE);
                break;
            case Op::Ref:
                // A brace with no type name before it marks a reference, not a new object.
                b.Token(OBRACE);
                b.Name(op.name);
                b.Token(CBRACE);
                break;
            case Op::String:
                b.Token(STRING);
                PutDword(b.s, std::uint32_t(op.text.size()));
                b.s += op.text;
                // The semicolon that ends a string takes four bytes, while the one in the template
                // takes two.
                PutDword(b.s, SEMICOLON);
                break;
            case Op::Numbers:
                // No separators are written, so a reader depends on the counts that the caller put
                // in with Dword.
                for (std::uint32_t v : op.ints)
                    b.Int(v);
                for (float f : op.floats)
                    b.Float(f);
                break;
            case Op::Faces:
                for (const Face& face : op.faces) {
                    // The size joins the integers already pending, so the face count, sizes and
                    // indices share one list.
                    b.Int(std::uint32_t(face.size()));
                    for (std::uint32_t v : face)
                        b.Int(v);
                }
                break;
            case Op::Colors:
                // Integers and floats alternate, so each colour starts a new pair of lists. The
                // first index shares a list with a count written just before by Dword.
                for (const IndexedColor& c : op.colors) {
                    b.Int(c.index);
                    for (float f : c.rgba)
                        b.Float(f);
                }
                break;
            }
        }
        // Without this, numbers recorded after the last token would be missing from the result.
        b.Flush();
        return b.s;
    }

    // Grows with each call and is never cleared, so a later render includes all earlier content.
    std::vector<Op> ops_;
};

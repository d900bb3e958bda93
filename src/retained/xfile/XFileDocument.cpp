/*
 * Parses a token stream into a document of frames, meshes and materials by recursive descent. Run
 * collects top-level objects under frame 0; the parse methods take over just after a type name,
 * read the data and nested objects through the closing brace, then register the object's name and
 * GUID for later references. Objects are linked by index, since the document's vectors may move as
 * they grow. List storage is charged to the load budget before it is reserved, and element counts
 * are checked against what the stream can still supply.
 */
#include "retained/xfile/XFileDocument.h"

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>

// Row-major product with this matrix on the left: element 6 (row 1, column 2) is m[4]*rhs.m[2] +
// m[5]*rhs.m[6] + m[6]*rhs.m[10] + m[7]*rhs.m[14]. The result is built apart, so either operand
// may be the matrix later assigned to.
XMatrix XMatrix::operator*(const XMatrix& rhs) const
{
    XMatrix r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            double s = 0;
            for (int k = 0; k < 4; ++k)
                s += m[i * 4 + k] * rhs.m[k * 4 + j];
            r.m[i * 4 + j] = s;
        }
    return r;
}

namespace {

// Deep enough for long bone chains, shallow enough for any stack.
constexpr int kMaxDepth = 128;

class Parser {
public:
    // The frame added here gets index 0 and acts as the root: top-level frames, meshes and
    // references become its children, so it must exist before any token is read.
    Parser(XTokenStream& tokens, LoadBudget& budget) : t_(tokens), budget_(budget) { AddFrame(); }

    // Can be called once only, because the document is moved out at the end of the stream.
    XFileDocument Run()
    {
        for (;;) {
            const XToken tok = t_.Next();
            switch (tok.kind) {
            case XTokenKind::End:
                // The flags are set only now because the final number of meshes and frames is not
                // known earlier; until then the references are kept as plain lists of indices. One
                // byte is charged for each flag.
                Spend(doc_.meshes.size() + doc_.frames.size(), 1);
                doc_.meshReferenced.resize(doc_.meshes.size());
                doc_.frameReferenced.resize(doc_.frames.size());
                for (std::uint32_t i : referencedMeshes_)
                    doc_.meshReferenced[i] = true;
                for (std::uint32_t i : referencedFrames_)
                    doc_.frameReferenced[i] = true;
                doc_.nameBytes = nameBytes_;
                return std::move(doc_);
            case XTokenKind::Template:
                SkipTemplate();
                break;
            case XTokenKind::Name:
                // Top-level objects are at depth 1, and each nested object adds one, so depth 128
                // is the last accepted.
                FrameChild(0, tok.text, 1);
                break;
            case XTokenKind::OpenBrace:
                FrameReference(0);
                break;
            default:
                throw XFileError("unexpected token at top level");
            }
        }
    }

private:
    enum class Kind : std::uint8_t { Mesh, Frame, Material, Other };
    struct Named {
        Kind kind;
        std::uint32_t index;
    };
    struct Header {
        std::string_view name;
        bool hasGuid = false;
        std::array<std::uint8_t, 16> guid{};
    };
    struct Reference {
        std::string_view name;
        bool hasGuid = false;
        std::array<std::uint8_t, 16> guid{};
    };

    // What the document is about to hold: count elements of bytesEach bytes.
    void Spend(std::uint64_t count, std::uint64_t bytesEach) { budget_.Spend(BytesFor(count, bytesEach)); }

    // A list of `count` items, paid for before any is read; readOne(more) reads one, `more`
    // saying whether another follows it (the last item has no list separator).
    template <class T, class ReadOne>
    std::vector<T> ReadList(std::uint32_t count, ReadOne readOne)
    {
        // The count comes from the file, so it is charged before the reserve turns it into memory.
        Spend(count, sizeof(T));
        std::vector<T> items;
        items.reserve(count);
        for (std::uint32_t i = 0; i < count; ++i)
            items.push_back(readOne(i + 1 < count));
        return items;
    }

    std::uint32_t AddFrame()
    {
        Spend(1, sizeof(XFrame));
        const auto index = static_cast<std::uint32_t>(doc_.frames.size());
        doc_.frames.emplace_back();
        return index;
    }

    void AddChild(std::uint32_t frame, XChild child)
    {
        // Children are added through the frame's index, looked up afresh, since a reference to the
        // frame held while nested frames were parsed could dangle after the vector grew.
        Spend(1, sizeof(XChild));
        doc_.frames[frame].children.push_back(child);
    }

    static void CheckDepth(int depth)
    {
        if (depth > kMaxDepth)
            throw XFileError("nested too deeply");
    }

    XToken Expect(XTokenKind kind)
    {
        XToken tok = t_.Next();
        if (tok.kind != kind)
            throw XFileError("unexpected token");
        return tok;
    }

    // A comma after a value that ends no array element, or none after one that does, shows a
    // count that does not match the data.
    static void CheckSeparator(const XToken& tok, bool inList)
    {
        // For a list of two vectors, the z of the first must not report NoComma and the z of the
        // second must not report Comma; x and y are never followed by a list comma.
        if ((tok.after == XSeparator::Comma && !inList) || (tok.after == XSeparator::NoComma && inList))
            throw XFileError("separator does not match the counts");
    }

    std::uint32_t Int(bool inList)
    {
        const XToken tok = t_.Next();
        if (tok.kind != XTokenKind::Integer)
            throw XFileError("integer expected");
        CheckSeparator(tok, inList);
        return tok.integer;
    }

    float Float(bool inList)
    {
        const XToken tok = t_.Next();
        // Whether an integer may stand for a float depends on the stream: the binary form says no,
        // because its lists carry their own type.
        if (tok.kind != XTokenKind::Float &&
            !(tok.kind == XTokenKind::Integer && t_.IntegersReadAsFloats()))
            throw XFileError("number expected");
        CheckSeparator(tok, inList);
        // Narrowing a double beyond the float range is undefined, so check first.
        if (!(std::abs(tok.number) <= std::numeric_limits<float>::max()))
            throw XFileError("number out of range");
        return static_cast<float>(tok.number);
    }

    // A count of elements, each of at least valuesEach values, checked against what is left.
    std::uint32_t Count(std::uint64_t valuesEach)
    {
        const std::uint32_t n = Int(false);
        // The product is taken in 64 bits, so a 32-bit count times a few values cannot wrap. A
        // count of 1000 vertices with valuesEach 3 needs at least 3000 values left; otherwise it
        // fails before anything is reserved.
        if (n * valuesEach > t_.MaxValuesLeft())
            throw XFileError("count larger than the file");
        return n;
    }

    D3DVECTOR Vector(bool inList)
    {
        D3DVECTOR v;
        // Only z can end an array element, so it alone takes the caller's inList; x and y are
        // followed by further members of the same vector.
        v.x = Float(false);
        v.y = Float(false);
        v.z = Float(inList);
        return v;
    }

    // After the type name: [name] { [<GUID>]
    Header Open(int depth)
    {
        CheckDepth(depth);
        Header h;
        XToken tok = t_.Next();
        if (tok.kind == XTokenKind::Name) {
            h.name = tok.text;
            tok = t_.Next();
        }
        if (tok.kind != XTokenKind::OpenBrace)
            throw XFileError("{ expected");
        // Peeked rather than read, so that without a GUID the object's first value stays in the
        // stream for the caller.
        if (t_.Peek().kind == XTokenKind::Guid) {
            h.hasGuid = true;
            h.guid = t_.Next().guid;
        }
        return h;
    }

    // Names count once the object is complete, so an object cannot refer to itself.
    void Register(const Header& h, Kind kind, std::uint32_t index)
    {
        if (!h.name.empty()) {
            Spend(1, kNameEntryBytes);
            names_[h.name] = {kind, index};
        }
        if (h.hasGuid) {
            Spend(1, kNameEntryBytes);
            guids_[h.guid] = {kind, index};
        }
    }

    // After "{": [name] [<GUID>] }
    Reference ReadReference()
    {
        Reference r;
        XToken tok = t_.Next();
        if (tok.kind == XTokenKind::Name) {
            r.name = tok.text;
            tok = t_.Next();
        }
        if (tok.kind == XTokenKind::Guid) {
            r.hasGuid = true;
            r.guid = tok.guid;
            tok = t_.Next();
        }
        // Empty braces name nothing and are refused here, so Resolve can count on having a name or
        // a GUID.
        if (tok.kind != XTokenKind::CloseBrace || (r.name.empty() && !r.hasGuid))
            throw XFileError("bad reference");
        return r;
    }

    const Named* Resolve(const Reference& r) const
    {
        // A name takes precedence: when both are given the GUID is not tried, even if the name is
        // unknown. Null means no completed object matches, which callers turn into an error.
        if (!r.name.empty()) {
            auto it = names_.find(r.name);
            return it == names_.end() ? nullptr : &it->second;
        }
        auto it = guids_.find(r.guid);
        return it == guids_.end() ? nullptr : &it->second;
    }

    // Skips braces up to the one closing an object or template already opened.
    void SkipToClose(int depth)
    {
        // Starts at one for the brace the caller has already consumed. A counter stands in for
        // recursion here, but the depth limit still applies, so skipped objects obey a nesting
        // limit as well.
        int level = 1;
        while (level > 0) {
            switch (t_.Next().kind) {
            case XTokenKind::End:
                throw XFileError("unexpected end of file");
            case XTokenKind::OpenBrace:
                ++level;
                CheckDepth(depth + level);
                break;
            case XTokenKind::CloseBrace:
                --level;
                break;
            default:
                break;
            }
        }
    }

    void SkipTemplate()
    {
        Expect(XTokenKind::Name);
        Expect(XTokenKind::OpenBrace);
        SkipToClose(1);
    }

    void SkipObject(int depth)
    {
        const Header h = Open(depth);
        SkipToClose(depth);
        // Skipped objects are registered too, so that a later reference to one is found and
        // ignored instead of being reported as unknown.
        Register(h, Kind::Other, 0);
    }

    // The nested part of an object, up to its closing brace: each reference ({ name }) goes to
    // onReference, each nested object to onObject with its type name; bare data is an error.
    template <class OnReference, class OnObject>
    void ReadChildren(const char* what, OnReference&& onReference, OnObject&& onObject)
    {
        for (;;) {
            // The opening brace or type name is consumed here, so onReference starts inside the
            // braces and onObject before the optional name. Each callback must read through its
            // own closing brace, or the next pass would take the leftovers for this object's data.
            const XToken tok = t_.Next();
            if (tok.kind == XTokenKind::CloseBrace)
                return;
            if (tok.kind == XTokenKind::OpenBrace)
                onReference();
            else if (tok.kind == XTokenKind::Name)
                onObject(tok.text);
            else
                throw XFileError(std::string("unexpected data in ") + what);
        }
    }

    // The nested part of an object whose nested objects do not matter here.
    void SkipRest(int depth)
    {
        // References are checked for form only and never resolved, so an unknown name does no harm
        // here.
        ReadChildren("object", [&] { ReadReference(); }, [&](std::string_view) { SkipObject(depth + 1); });
    }

    // A nested object in a frame (or at the top level, frame 0).
    void FrameChild(std::uint32_t frame, std::string_view type, int depth)
    {
        if (type == "Frame") {
            // Parsed before it is linked: the child index is known only once the child is
            // complete, and children therefore appear in the order in which they end.
            const std::uint32_t child = ParseFrame(depth);
            AddChild(frame, {XChild::Kind::Frame, child, false});
        } else if (type == "Mesh") {
            const std::uint32_t child = ParseMesh(depth);
            AddChild(frame, {XChild::Kind::Mesh, child, false});
        } else if (type == "FrameTransformMatrix" && frame != 0) {
            // A repeated matrix replaces the one before it. At the top level this branch is not
            // taken and the matrix is skipped, so the root keeps its initial transform.
            doc_.frames[frame].transform = ParseMatrix(depth);
        } else if (type == "Material") {
            // The returned index is dropped because a frame holds no materials; parsing still
            // registers the name, which lets a later material list refer to it.
            ParseMaterial(depth);
        } else {
            SkipObject(depth);
        }
    }

    void FrameReference(std::uint32_t frame)
    {
        // Only completed objects can be found, so a frame can never become its own descendant
        // through a reference and the links form no cycle.
        const Named* n = Resolve(ReadReference());
        if (!n)
            throw XFileError("reference to an unknown object");
        // References to materials or skipped objects add nothing; unlike unknown names, they are
        // not errors. The last member of the child entry is true for a reference and false for an
        // object nested in place.
        if (n->kind == Kind::Mesh) {
            AddChild(frame, {XChild::Kind::Mesh, n->index, true});
            Spend(1, sizeof(std::uint32_t));
            referencedMeshes_.push_back(n->index);
        } else if (n->kind == Kind::Frame) {
            AddChild(frame, {XChild::Kind::Frame, n->index, true});
            Spend(1, sizeof(std::uint32_t));
            referencedFrames_.push_back(n->index);
        }
    }

    std::uint32_t ParseFrame(int depth)
    {
        const Header h = Open(depth);
        // The index is taken before the children are read so that they have a frame to attach to,
        // while the name is registered only after the closing brace.
        const std::uint32_t index = AddFrame();
        ReadChildren(
            "frame", [&] { FrameReference(index); },
            [&](std::string_view type) { FrameChild(index, type, depth + 1); });
        Register(h, Kind::Frame, index);
        return index;
    }

    XMatrix ParseMatrix(int depth)
    {
        const Header h = Open(depth);
        XMatrix m;
        for (int i = 0; i < 16; ++i)
            m.m[i] = Float(i < 15);
        SkipRest(depth);
        Register(h, Kind::Other, 0);
        return m;
    }

    std::uint32_t ParseMesh(int depth)
    {
        const Header h = Open(depth);
        XMesh m;
        const std::uint32_t vertices = Count(3);
        m.positions = ReadList<D3DVECTOR>(vertices, [&](bool more) { return Vector(more); });

        // A face takes at least four values, its size and three corners, which gives the smallest
        // number of values that this many faces could need.
        const std::uint32_t faces = Count(4);
        Spend(faces, 4 * sizeof(std::uint32_t));  // its size and three corners
        m.faceSizes.reserve(faces);
        m.corners.reserve(std::size_t(faces) * 3);
        for (std::uint32_t f = 0; f < faces; ++f) {
            const std::uint32_t n = Int(false);
            if (n < 3 || n > t_.MaxValuesLeft())
                throw XFileError("bad face size");
            // The first three corners are already paid for, so a triangle adds nothing and a quad
            // adds one: 16 + 4 bytes for its size and four corners.
            Spend(n - 3, sizeof(std::uint32_t));
            m.faceSizes.push_back(n);
            for (std::uint32_t c = 0; c < n; ++c) {
                // Corner lists are nested in the face list, so a comma follows each corner except
                // the last corner of the last face. With two triangles that is the sixth corner.
                const std::uint32_t index = Int(c + 1 < n || f + 1 < faces);
                if (index >= vertices)
                    throw XFileError("vertex index out of range");
                m.corners.push_back(index);
            }
        }

        // The nested lists are checked against the positions and faces, which are complete by now.
        // If a kind of list appears twice, the later one replaces the earlier.
        ReadChildren("mesh", [&] { ReadReference(); }, [&](std::string_view type) {
            if (type == "MeshNormals")
                ParseNormals(m, depth + 1);
            else if (type == "MeshTextureCoords")
                ParseTextureCoords(m, depth + 1);
            else if (type == "MeshVertexColors")
                ParseVertexColors(m, depth + 1);
            else if (type == "MeshMaterialList")
                ParseMaterialList(m, depth + 1);
            else
                SkipObject(depth + 1);
        });
        // The mesh is built as a local and gets its index only when complete, so indices follow
        // the order in which meshes end.
        Spend(1, sizeof(XMesh));
        const auto index = static_cast<std::uint32_t>(doc_.meshes.size());
        doc_.meshes.push_back(std::move(m));
        Register(h, Kind::Mesh, index);
        return index;
    }

    void ParseNormals(XMesh& m, int depth)
    {
        const Header h = Open(depth);
        const std::uint32_t count = Count(3);
        std::vector<D3DVECTOR> normals = ReadList<D3DVECTOR>(count, [&](bool more) { return Vector(more); });

        const std::uint32_t faces = Count(4);
        // Normals are given per corner through a second face list, which must have the mesh's
        // shape exactly; this keeps cornerNormals parallel to corners. The number of normals
        // itself may differ from the number of vertices.
        if (faces != m.faceSizes.size())
            throw XFileError("normal faces do not match the mesh");
        std::vector<std::uint32_t> corners;
        // Since every face size has to match, the final number of corners is already known and can
        // be paid for at once.
        Spend(m.corners.size(), sizeof(std::uint32_t));
        corners.reserve(m.corners.size());
        for (std::uint32_t f = 0; f < faces; ++f) {
            const std::uint32_t n = Int(false);
            if (n != m.faceSizes[f])
                throw XFileError("normal face size does not match");
            for (std::uint32_t c = 0; c < n; ++c) {
                const std::uint32_t index = Int(c + 1 < n || f + 1 < faces);
                if (index >= count)
                    throw XFileError("normal index out of range");
                corners.push_back(index);
            }
        }
        SkipRest(depth);
        Register(h, Kind::Other, 0);
        // Stored only after the whole object has been read, so the mesh never holds normals
        // without their corner indices.
        m.normals = std::move(normals);
        m.cornerNormals = std::move(corners);
    }

    void ParseTextureCoords(XMesh& m, int depth)
    {
        const Header h = Open(depth);
        const std::uint32_t count = Count(2);
        // Coordinates carry no vertex index and are matched by position in the list, so there must
        // be exactly one for each vertex.
        if (count != m.positions.size())
            throw XFileError("texture coordinates do not match the vertices");
        std::vector<TexCoord> coords = ReadList<TexCoord>(count, [&](bool more) {
            TexCoord t;
            t.u = Float(false);
            t.v = Float(more);
            return t;
        });
        SkipRest(depth);
        Register(h, Kind::Other, 0);
        m.texcoords = std::move(coords);
    }

    void ParseVertexColors(XMesh& m, int depth)
    {
        const Header h = Open(depth);
        // Five values each: a vertex index and four colour components. The pairs are kept in file
        // order, so vertices may be missing or listed more than once.
        const std::uint32_t count = Count(5);
        using IndexedColor = std::pair<std::uint32_t, D3DCOLOR>;
        std::vector<IndexedColor> colors = ReadList<IndexedColor>(count, [&](bool more) {
            const std::uint32_t index = Int(false);
            if (index >= m.positions.size())
                throw XFileError("vertex colour index out of range");
            // Separate declarations are evaluated in order; reading the components as arguments of
            // one call would leave their order open and could swap the channels.
            const float r = Float(false), g = Float(false), b = Float(false);
            const float a = Float(more);
            return IndexedColor{index, D3DRMCreateColorRGBA(r, g, b, a)};
        });
        SkipRest(depth);
        Register(h, Kind::Other, 0);
        m.vertexColors = std::move(colors);
    }

    void ParseMaterialList(XMesh& m, int depth)
    {
        const Header h = Open(depth);
        const std::uint32_t materials = Count(1);
        const std::uint32_t indices = Count(1);
        if (indices > m.faceSizes.size())
            throw XFileError("more material indices than faces");
        std::vector<std::uint32_t> faceMaterials;
        // Charged for all faces rather than for the indices present, because the list is filled
        // out to one entry per face below.
        Spend(m.faceSizes.size(), sizeof(std::uint32_t));
        faceMaterials.reserve(m.faceSizes.size());
        for (std::uint32_t i = 0; i < indices; ++i)
            faceMaterials.push_back(Int(i + 1 < indices));

        std::vector<std::uint32_t> list;
        // The count is checked at each addition, so a list with too many materials stops at the
        // first extra one instead of being read to its end.
        auto add = [&](std::uint32_t material) {
            Spend(1, sizeof(std::uint32_t));
            list.push_back(material);
            if (list.size() > materials)
                throw XFileError("more materials than counted");
        };
        ReadChildren(
            "material list",
            [&] {
                const Named* n = Resolve(ReadReference());
                if (!n || n->kind != Kind::Material)
                    throw XFileError("reference to an unknown material");
                // Stores the index within the document, so several meshes can share one material.
                // A face is thus resolved in two steps: its entry in faceMaterials selects from
                // this list, which in turn selects from the document's materials.
                add(n->index);
            },
            [&](std::string_view type) {
                if (type == "Material")
                    add(ParseMaterial(depth + 1));
                else
                    SkipObject(depth + 1);
            });
        if (list.size() != materials)
            throw XFileError("fewer materials than counted");
        for (std::uint32_t index : faceMaterials)
            if (index >= materials)
                throw XFileError("material index out of range");
        // Faces past the listed ones keep the last material listed.
        if (materials > 0 && !m.faceSizes.empty()) {
            // With four faces and indices 0, 1 the result is 0, 1, 1, 1; with no indices at all,
            // each face gets material 0.
            const std::uint32_t last = faceMaterials.empty() ? 0 : faceMaterials.back();
            faceMaterials.resize(m.faceSizes.size(), last);
        } else {
            faceMaterials.clear();
        }
        Register(h, Kind::Other, 0);
        m.materials = std::move(list);
        m.faceMaterials = std::move(faceMaterials);
    }

    std::uint32_t ParseMaterial(int depth)
    {
        const Header h = Open(depth);
        XMaterial material;
        // The values must be consumed in exactly this order, eleven in all up to the nested
        // objects: four for the face colour, one for the power and six for the other two colours.
        // None is an array element, so none may be followed by a list comma.
        const float r = Float(false), g = Float(false), b = Float(false), a = Float(false);
        material.color = D3DRMCreateColorRGBA(r, g, b, a);
        Float(false);  // power
        for (int i = 0; i < 6; ++i)
            Float(false);  // specular and emissive colours
        ReadChildren("material", [&] { ReadReference(); }, [&](std::string_view type) {
            // A material keeps one texture name; a second one replaces the first.
            if (type == "TextureFilename")
                material.textureFile = ParseTextureFilename(depth + 1);
            else
                SkipObject(depth + 1);
        });
        // Charged here, when the length of the texture name is known, and before the document
        // takes the material.
        Spend(1, sizeof(XMaterial) + material.textureFile.size());
        const auto index = static_cast<std::uint32_t>(doc_.materials.size());
        doc_.materials.push_back(std::move(material));
        Register(h, Kind::Material, index);
        return index;
    }

    std::string ParseTextureFilename(int depth)
    {
        const Header h = Open(depth);
        const XToken tok = Expect(XTokenKind::String);
        // Copied out of the token, whose text is only a view of the stream's bytes, so the name
        // can outlive the body.
        std::string name(tok.text);
        SkipRest(depth);
        Register(h, Kind::Other, 0);
        return name;
    }

    // A name or GUID kept for references: the key, the value and the table's own node.
    static constexpr std::uint64_t kNameEntryBytes = 64;

    XTokenStream& t_;
    LoadBudget& budget_;
    XFileDocument doc_;
    // Must be declared before names_, whose hash and equality objects hold its address. For the
    // same reason a Parser must stay where it was built: a copy's table would go on counting into
    // the original.
    std::uint64_t nameBytes_ = 0;
    std::unordered_map<std::string_view, Named, CountingNameHash, CountingNameEqual> names_{
        16, CountingNameHash{&nameBytes_}, CountingNameEqual{&nameBytes_}};
    std::map<std::array<std::uint8_t, 16>, Named> guids_;
    // Indices found by references, in reading order and possibly repeated; setting a flag twice at
    // the end changes nothing.
    std::vector<std::uint32_t> referencedMeshes_;
    std::vector<std::uint32_t> referencedFrames_;
};

}  // namespace

// Each call uses its own parser, so names registered in one file cannot be seen from another. The
// stream is read to its end, and any error leaves as an exception with no partial document
// returned.
XFileDocument ParseXFile(XTokenStream& tokens, LoadBudget& budget)
{
    return Parser(tokens, budget).Run();
}

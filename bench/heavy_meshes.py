#!/usr/bin/env python3
# Writes the heavy meshes a frame's bound is measured with, as text .x files (each can stand in
# for teapot.x in a copy of the asset folder; the teapot's frame is 80 units ahead at scale 0.5,
# so +-80 x +-45 mesh units fill a 16:9 view):
#   thin-9mb.x, thin-1mb.x  thin slivers from the top-left corner to the bottom-right one
#                           (each one's box covers the whole view), vertices shared
#   large-1mb.x             one triangle larger than the view, repeated
# Usage: bench/heavy_meshes.py OUTDIR
import os
import sys


def thin(path, target_bytes):
    a = [(-80 + 0.01 * i, 45.0) for i in range(1000)]
    b = [(80.0 - 0.01 * j, -45.0 + 0.005 * j) for j in range(1000)]
    faces = []
    size = 0
    i = j = 0
    while size < target_bytes:
        f = "3;%d,%d,%d;" % (i + 1, i, 1000 + j)
        faces.append(f)
        size += len(f) + 4
        i = (i + 1) % 999
        if i == 0:
            j = (j + 1) % 1000
    write(path, a + b, faces)


def large(path, target_bytes):
    faces = []
    size = 0
    while size < target_bytes:
        faces.append("3;0,2,1;")
        size += len(faces[-1]) + 4
    write(path, [(-200, -120), (0, 200), (200, -120)], faces)


def write(path, verts, faces):
    with open(path, "w") as out:
        out.write("xof 0303txt 0032\n\nMesh Heavy {\n  %d;\n" % len(verts))
        out.write(",\n".join("  %.4f;%.4f;0.0000;" % v for v in verts) + ";\n")
        out.write("  %d;\n" % len(faces))
        out.write(",\n".join("  " + f for f in faces) + ";\n}\n")


if __name__ == "__main__":
    d = sys.argv[1]
    os.makedirs(d, exist_ok=True)
    thin(os.path.join(d, "thin-9mb.x"), 9 << 20)
    thin(os.path.join(d, "thin-1mb.x"), 1 << 20)
    large(os.path.join(d, "large-1mb.x"), 1 << 20)

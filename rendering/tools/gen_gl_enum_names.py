#!/usr/bin/env python3
"""Generates kxGLEnumNamesTable.inc, the name table of kxGL::GetEnumName, from the OpenGL registry.

    python3 rendering/tools/gen_gl_enum_names.py /usr/share/khronos-api/gl.xml > rendering/gl/kxGLEnumNamesTable.inc

Rules: the core names of OpenGL 1.0 to 3.0 without bit masks, GL_FALSE/GL_TRUE and the three 3.0
buffer-mapping names above 0x9000; the names of the extensions below that end in one of SUFFIXES,
plus the few unsuffixed extension names of UNSUFFIXED; an "_ARB"/"_EXT" name is dropped where the
same name without the suffix is held at the same value; values 0x8E5A..0xFFFF are never held, and
above 0xFFFF only the PGI bits, the IBM block and the PGI hints are. The registry grew newer
extensions at old values (path rendering at 0, ...): EXCLUDED_EXTENSIONS keeps them out.
"""
import sys
import xml.etree.ElementTree as ET

SUFFIXES = ["NV", "EXT", "ARB", "ATI", "PGI", "SGI", "IBM", "OML", "INGR", "3DFX", "MESAX", "INTEL",
            "MESA", "WIN", "SUNX", "REND", "OES"]
UNSUFFIXED = {"GL_RGB_S3TC", "GL_RGBA4_S3TC", "GL_RGB4_S3TC", "GL_RGBA_S3TC", "GL_RGBA_DXT5_S3TC",
              "GL_RGBA4_DXT5_S3TC"}
CORE_EXCLUDED = {"GL_FALSE", "GL_TRUE", "GL_BUFFER_ACCESS_FLAGS", "GL_BUFFER_MAP_LENGTH",
                 "GL_BUFFER_MAP_OFFSET"}
CORE_VERSIONS = ["GL_VERSION_1_0", "GL_VERSION_1_1", "GL_VERSION_1_2", "GL_VERSION_1_3",
                 "GL_VERSION_1_4", "GL_VERSION_1_5", "GL_VERSION_2_0", "GL_VERSION_2_1",
                 "GL_VERSION_3_0"]
# Extensions newer than the table: their names would take over old values.
EXCLUDED_EXTENSIONS = {
    "GL_NV_path_rendering", "GL_NV_path_rendering_shared_edge", "GL_NV_command_list",
    "GL_NV_shader_buffer_load", "GL_NV_vertex_buffer_unified_memory", "GL_NV_gpu_shader5",
    "GL_NV_blend_equation_advanced", "GL_NV_conservative_raster", "GL_NV_internalformat_sample_query",
    "GL_NV_sample_locations", "GL_NV_framebuffer_mixed_samples", "GL_NV_fill_rectangle",
    "GL_NV_viewport_swizzle", "GL_NV_clip_space_w_scaling", "GL_NV_memory_attachment",
    "GL_NV_mesh_shader", "GL_NV_shading_rate_image", "GL_NV_scissor_exclusive",
    "GL_NV_representative_fragment_test", "GL_NV_timeline_semaphore", "GL_NV_gpu_multicast",
    "GL_NVX_gpu_multicast2", "GL_NV_query_resource", "GL_NV_query_resource_tag",
    "GL_NV_alpha_to_coverage_dither_control", "GL_NV_conservative_raster_dilate",
    "GL_NV_conservative_raster_pre_snap_triangles", "GL_NV_conservative_raster_pre_snap",
    "GL_NV_uniform_buffer_unified_memory", "GL_NV_primitive_shading_rate",
    "GL_EXT_memory_object", "GL_EXT_memory_object_fd", "GL_EXT_memory_object_win32",
    "GL_EXT_semaphore", "GL_EXT_semaphore_fd", "GL_EXT_semaphore_win32", "GL_EXT_win32_keyed_mutex",
    "GL_EXT_window_rectangles", "GL_EXT_raster_multisample", "GL_EXT_texture_sRGB_R8",
    "GL_EXT_texture_sRGB_RG8", "GL_EXT_EGL_image_storage", "GL_EXT_texture_shadow_lod",
    "GL_EXT_multiview_tessellation_geometry_shader", "GL_EXT_multiview_texture_multisample",
    "GL_EXT_multiview_timer_query", "GL_EXT_shader_framebuffer_fetch",
    "GL_EXT_shader_framebuffer_fetch_non_coherent", "GL_EXT_texture_storage",
    "GL_EXT_debug_label", "GL_EXT_polygon_offset_clamp", "GL_EXT_sparse_texture2",
    "GL_EXT_texture_filter_minmax", "GL_EXT_texture_sRGB_decode", "GL_EXT_direct_state_access",
    "GL_INTEL_performance_query", "GL_INTEL_framebuffer_CMAA", "GL_INTEL_blackhole_render",
    "GL_INTEL_conservative_rasterization", "GL_MESA_framebuffer_flip_y", "GL_MESA_tile_raster_order",
    "GL_MESA_program_binary_formats", "GL_MESA_framebuffer_swap_xy", "GL_MESA_sampler_objects",
    "GL_OVR_multiview", "GL_ARB_ES3_2_compatibility", "GL_ARB_gl_spirv", "GL_ARB_spirv_extensions",
    "GL_ARB_parallel_shader_compile", "GL_ARB_sample_locations", "GL_ARB_sparse_buffer",
    "GL_ARB_texture_filter_minmax", "GL_ARB_pipeline_statistics_query",
    "GL_ARB_transform_feedback_overflow_query", "GL_ARB_polygon_offset_clamp",
    "GL_ARB_texture_filter_anisotropic", "GL_ARB_indirect_parameters", "GL_ARB_bindless_texture",
    "GL_ARB_compute_variable_group_size", "GL_ARB_sparse_texture", "GL_ARB_shading_language_include",
    "GL_ARB_gpu_shader_int64", "GL_ARB_robustness", "GL_INTEL_map_texture",
}
HIGH_RANGES = [(0x19262, 0x192AF), (0x1A1F8, 0x1A22D)]


def suffix_of(name):
    for suffix in SUFFIXES:
        if name.endswith("_" + suffix):
            return suffix
    return None


def value_allowed(value):
    if value <= 0x8E59:
        return True
    if value <= 0xFFFF:
        return False
    if value & (value - 1) == 0 and value <= 0x80000000:
        return True
    return any(lo <= value <= hi for lo, hi in HIGH_RANGES)


def main(path):
    root = ET.parse(path).getroot()
    values = {}
    bitmask = set()
    for enums in root.iter("enums"):
        is_mask = enums.get("type") == "bitmask"
        for enum in enums.iter("enum"):
            if enum.get("api") not in (None, "gl"):
                continue
            name = enum.get("name")
            try:
                value = int(enum.get("value"), 0)
            except (TypeError, ValueError):
                continue
            values[name] = value & 0xFFFFFFFFFFFFFFFF
            if is_mask:
                bitmask.add(name)

    core = set()
    for feature in root.iter("feature"):
        if feature.get("api") == "gl" and feature.get("name") in CORE_VERSIONS:
            for require in feature.iter("require"):
                for enum in require.iter("enum"):
                    core.add(enum.get("name"))
    core = {n for n in core if n not in CORE_EXCLUDED and n not in bitmask and not n.endswith("_BIT")}

    extension_names = set()
    for extension in root.iter("extension"):
        if extension.get("name") in EXCLUDED_EXTENSIONS:
            continue
        if "gl" not in (extension.get("supported") or "").split("|"):
            continue
        for require in extension.iter("require"):
            if require.get("api") not in (None, "gl"):
                continue
            for enum in require.iter("enum"):
                name = enum.get("name")
                if not (suffix_of(name) or name in UNSUFFIXED) or name in core:
                    continue
                # Bit masks stay out, but for the PGI vertex bits and the multisample bits.
                is_bit = "_BIT_" in name or name.endswith("_BIT")
                if is_bit and not name.endswith("_PGI") and not name.startswith("GL_MULTISAMPLE_BIT_"):
                    continue
                if True:
                    extension_names.add(name)

    held = {}
    for name in core | extension_names:
        if name not in values:
            continue
        value = values[name]
        if value > 0xFFFFFFFF or not value_allowed(value):
            continue
        held[name] = value
    for name in list(held):
        for suffix in ("_ARB", "_EXT"):
            if name.endswith(suffix):
                base = name[: -len(suffix)]
                if base in held and held[base] == held[name]:
                    del held[name]
    table = {}
    for name, value in held.items():
        table.setdefault(value, []).append(name)
    out = sys.stdout
    out.write("// Generated by rendering/tools/gen_gl_enum_names.py from the OpenGL registry: do not edit.\n")
    out.write("// %d values, %d names.\n" % (len(table), len(held)))
    for value in sorted(table):
        out.write('{0x%X, "%s"},\n' % (value, "|".join(sorted(table[value]))))


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "/usr/share/khronos-api/gl.xml")

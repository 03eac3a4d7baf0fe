// The precompiled headers need a translation unit of their own to be built from.

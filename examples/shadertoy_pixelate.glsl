// Blocks of 8 x 8 pixels, each the colour of one pixel of iChannel0; odd frames draw the grid.
// Written for Shadertoy: paste it as it is, the node builds it with the Shadertoy profile.

const int BLOCK = 8;

void mainImage( out vec4 fragColor, in vec2 fragCoord )
{
    ivec2 cell = ivec2(fragCoord) / BLOCK;
    vec2 uv = (vec2(cell * BLOCK) + 0.5 * float(BLOCK)) / iResolution.xy;

    // Snap to the centre of the input's own pixel, whatever its size.
    vec2 size = iChannelResolution[0].xy;
    vec3 col = texture(iChannel0, (floor(uv * size) + 0.5) / size).rgb;

    ivec2 inCell = ivec2(fragCoord) % BLOCK;
    bool grid = iFrame % 2 == 1 && (inCell.x == 0 || inCell.y == 0);
    fragColor = vec4(grid ? vec3(0.0) : col, 1.0);
}

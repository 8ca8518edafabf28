// Rings around the centre, moving with time.
#version 330 compatibility
/* The ring width,
   in pixels */
#define WIDTH 8.0 // tweak
#if WIDTH > 4.0 // wide
const float k = 1.0;
#elif WIDTH > 2.0
const float k = 0.5;
#else
const float k = 0.25;
#endif

void mainImage(out vec4 fragColor, in vec2 fragCoord)
{
    vec2 uv = fragCoord / iResolution.xy;
    float d = length(fragCoord - 0.5 * iResolution.xy);
    vec4 src = texture (iChannel0, uv);
    fragColor = src * k * (0.5 + 0.5 * sin(d / WIDTH - iTime));
}

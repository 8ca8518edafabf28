// A sphere of radius 1 at the origin over a checkered ground at y = -1, seen through the camera on input 4.
// camMatrix is the camera's transformation (camera to world): its last column is the camera's place, its
// first three columns its axes. The lens comes from camFocalLength and camFilmBack (millimetres).
// Try: shaderwick render --shader examples/camera_sphere.glsl --camera tests/data/orbit.chan --frames 1-4 --format 320x180 --output sphere.####.png
#version 120
uniform vec2 iResolutionSelf;

float hitSphere(vec3 o, vec3 d) {
    float b = dot(o, d);
    float c = dot(o, o) - 1.0;
    float h = b * b - c;
    return h < 0.0 ? -1.0 : -b - sqrt(h);
}

void main() {
    // Without a camera the lens values are zero and camMatrix is the identity: stand back at (0, 0, 8) with a
    // 50 mm lens on a 24.576 x 18.672 mm back.
    bool noCamera = camFocalLength <= 0.0;
    float focal = noCamera ? 50.0 : camFocalLength;
    vec2 back = noCamera ? vec2(24.576, 18.672) : camFilmBack;
    vec2 ndc = gl_FragCoord.xy / iResolutionSelf - 0.5;
    float aspect = iResolutionSelf.x / iResolutionSelf.y;
    vec3 local = normalize(vec3(ndc.x * aspect * back.y / focal, ndc.y * back.y / focal, -1.0));
    vec3 dir = normalize((camMatrix * vec4(local, 0.0)).xyz);
    vec3 origin = noCamera ? vec3(0.0, 0.0, 8.0) : camMatrix[3].xyz;

    vec3 colour = mix(vec3(0.55, 0.7, 0.9), vec3(0.2, 0.3, 0.6), clamp(dir.y, 0.0, 1.0));
    float t = hitSphere(origin, dir);
    if (t > 0.0) {
        vec3 n = normalize(origin + t * dir);
        colour = vec3(0.9, 0.35, 0.2) * (0.2 + 0.8 * max(dot(n, normalize(vec3(0.5, 1.0, 0.3))), 0.0));
    } else if (dir.y < 0.0) {
        vec3 ground = origin + dir * ((-1.0 - origin.y) / dir.y);
        float check = mod(floor(ground.x) + floor(ground.z), 2.0);
        colour = vec3(0.25 + 0.5 * check) / (1.0 + 0.02 * length(ground - origin));
    }
    gl_FragColor = vec4(colour, 1.0);
}
